#include "QUILLON/release/releasekeeper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "COMMON/BM_COMM/bmserver.h"
#include "COMMON/BM_COMM/eventreport.h"
#include "COMMON/BM_COMM/statussink.h"
#include "COMMON/BM_OS/fileversion.h"
#include "COMMON/BM_OS/folderentry.h"
#include "QUILLON/release/updatetrust.h"
#include "QUILLON/status/statusecho.h"

namespace {
constexpr char kNoVersion[] = "unknown";

bool Exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}
}  // namespace

bool RollbackEnabled() {
    const char* value = std::getenv("QUILLON_ROLLBACK");
    return value == nullptr || std::strcmp(value, "0") != 0;
}

std::string ExecutableVersion(const std::string& path) {
    const int fd = FolderEntry(path).OpenRegular(O_RDONLY);
    const std::string version = FileVersionTextOfFd(fd);
    if (fd >= 0) {
        close(fd);
    }
    return version;
}

ReleaseKeeper::ReleaseKeeper(std::string installed, bool enabled)
    : files_(std::move(installed)), guard_(enabled) {}

ReleaseKeeper::Report ReleaseKeeper::Recover(int64_t wallNow) {
    Report report;
    std::optional<RefusedRecord> download = files_.ReadRefusedDownload();
    // The technician lets this version come back: its refusal no longer holds.
    const char* allowOlder = std::getenv(UpdateTrust::kAllowOlderVariable);
    if (download && allowOlder != nullptr && download->version == allowOlder &&
        files_.RemoveRefusedDownload()) {
        files_.SyncFolder();
        download.reset();
    }
    guard_.RestoreDownloadRefusal(download);
    if (download && !download->reported) {
        pendingReport_ = UpdateTrust::RefusalReport(download->version, download->reason);
        pendingIsDownload_ = true;
    }
    if (!Enabled()) {
        return report;
    }
    files_.RemoveTemporaries();
    std::optional<TrialRecord> trial = files_.ReadTrial();
    const std::string part = files_.PartPath();
    if (Exists(part)) {
        // The trial record is written after the download was synced and checked: a download it
        // names is whole, and only its rename was missing.
        if (trial && trial->quickEnds == 0 && Sha256OfFile(part) == trial->sha256 && files_.Replace(part) &&
            files_.SyncFolder()) {
            report.stderrLines.push_back(Fill(says::kInstallFinished, {{"version", trial->version}}));
        } else {
            unlink(part.c_str());
        }
    }
    Load(trial);
    const ReleaseGuard::EndOutcome resumed = guard_.ResumeFailedTrial(wallNow);
    if (resumed.verdict == ReleaseGuard::Verdict::kRollBack) {
        RollBack(resumed, &report);
    } else if (const std::string unreported =
                   guard_.UnreportedRollBack(ExecutableVersion(files_.Installed()));
               !unreported.empty()) {
        // A roll back whose report a kill or power cut kept from the gateway.
        pendingReport_ = unreported;
        pendingIsDownload_ = false;
    }
    return report;
}

bool ReleaseKeeper::PrepareInstall(const std::string& part, std::string* cause) {
    const int fd = FolderEntry(part).OpenRegular(O_RDONLY);
    const bool prepared = PrepareInstall(fd, part, cause);
    if (fd >= 0) {
        close(fd);
    }
    return prepared;
}

bool ReleaseKeeper::PrepareInstall(int partFd, const std::string& part, std::string* cause) {
    if (!Enabled()) {
        return true;
    }
    struct stat installed {};
    const bool exists = lstat(files_.Installed().c_str(), &installed) == 0;
    if (exists && !S_ISREG(installed.st_mode)) {
        return true;  // the rename will fail: nothing to keep, nothing to try
    }
    const std::string sha256 = Sha256OfFd(partFd);
    if (const std::string refusal = takeRefused_ ? "" : guard_.RefusalOfFile(sha256); !refusal.empty()) {
        if (cause != nullptr) {
            *cause = refusal;
        }
        return false;
    }
    std::string kept;
    if (guard_.KeepsPrevious() && exists) {
        const std::string version = ExecutableVersion(files_.Installed());
        if (files_.KeepPrevious()) {
            kept = version.empty() ? kNoVersion : version;
        } else {
            // A folder without hard links still takes updates, only without a way back.
            EchoSaid(Fill(says::kPreviousNotKept, {{"why", files_.LastError()}}));
        }
    }
    const std::string version = FileVersionTextOfFd(partFd);
    const std::optional<TrialRecord> trial =
        sha256.empty() ? std::nullopt
                       : guard_.BeginTrial(version.empty() ? kNoVersion : version, sha256, kept);
    if (!trial || !files_.WriteTrial(*trial)) {
        if (cause != nullptr) {
            *cause = trial ? files_.LastError() : Fill(says::kPartUnreadable, {{"path", part}}).text;
        }
        Reload();
        return false;
    }
    return true;
}

void ReleaseKeeper::Installed() {
    // Only now: a rename that failed leaves the refusal in force (Reload brings it back).
    bool removed = Enabled() && Exists(files_.RefusedPath()) && files_.RemoveRefused();
    if (Exists(files_.RefusedDownloadPath()) && files_.RemoveRefusedDownload()) {
        removed = true;
    }
    guard_.RestoreDownloadRefusal(std::nullopt);
    if (removed) {
        files_.SyncFolder();
    }
}

std::string ReleaseKeeper::RefuseDownload(const std::string& offered, const std::string& part,
                                          const std::string& cause, int64_t wallNow) {
    const int fd = FolderEntry(part).OpenRegular(O_RDONLY);
    std::string report = RefuseDownload(offered, fd, cause, wallNow);
    if (fd >= 0) {
        close(fd);
    }
    return report;
}

std::string ReleaseKeeper::RefuseDownload(const std::string& offered, int partFd, const std::string& cause,
                                          int64_t wallNow) {
    const std::string report = UpdateTrust::RefusalReport(offered, cause);
    const std::string sha256 = Sha256OfFd(partFd);
    const std::optional<RefusedRecord>& known = guard_.DownloadRefused();
    if (known && known->version == offered && known->sha256 == sha256 && known->reported) {
        return "";
    }
    RefusedRecord record{offered, sha256, cause, wallNow, false};
    std::string why;
    if (ParseRefused(FormatRefused(record), &why) && files_.WriteRefusedDownload(record)) {
        guard_.RestoreDownloadRefusal(record);
    } else {
        // Held for this run only: a version text or a file the record cannot hold.
        EchoSaid(Fill(says::kRefusalNotKept, {{"why", why.empty() ? files_.LastError() : why}}));
        guard_.RestoreDownloadRefusal(record);
    }
    return report;
}

void ReleaseKeeper::DownloadRefusalReported() {
    std::optional<RefusedRecord> record = guard_.DownloadRefused();
    if (!record || record->reported) {
        return;
    }
    record->reported = true;
    guard_.RestoreDownloadRefusal(record);
    std::string why;
    if (ParseRefused(FormatRefused(*record), &why) && !files_.WriteRefusedDownload(*record)) {
        EchoSaid(Fill(says::kRefusalNotWritten, {{"why", files_.LastError()}}));
    }
}

void ReleaseKeeper::Started(uint32_t now) {
    if (!Enabled()) {
        return;
    }
    WriteHeldRefusal();
    const std::optional<TrialRecord>& trial = guard_.Trial();
    if (trial && Sha256OfFile(files_.Installed()) != trial->sha256) {
        Reload();
    }
    guard_.Started(now);
}

ReleaseKeeper::Report ReleaseKeeper::StillRunning(uint32_t now) {
    Report report;
    const Said passed = guard_.StillRunning(now);
    if (!passed.text.empty()) {
        report.stderrLines.push_back(passed);
        files_.RemoveTrial();
        files_.SyncFolder();
    }
    return report;
}

ReleaseKeeper::Report ReleaseKeeper::RunEnded(uint32_t runMs, int64_t wallNow) {
    Report report;
    const ReleaseGuard::EndOutcome outcome = guard_.RunEnded(runMs, wallNow);
    if (!outcome.statusLine.text.empty() && outcome.verdict != ReleaseGuard::Verdict::kRollBack) {
        report.statusLines.push_back(outcome.statusLine);
    }
    switch (outcome.verdict) {
        case ReleaseGuard::Verdict::kNone:
            break;
        case ReleaseGuard::Verdict::kPassed:
            report.stderrLines.push_back(outcome.stderrLine);
            files_.RemoveTrial();
            files_.SyncFolder();
            break;
        case ReleaseGuard::Verdict::kCounted:
        case ReleaseGuard::Verdict::kFailedWithoutPrevious:
            if (!files_.WriteTrial(*outcome.trial)) {
                report.stderrLines.push_back(Fill(says::kRecordNotWritten, {{"why", files_.LastError()}}));
            }
            break;
        case ReleaseGuard::Verdict::kRollBack:
            // The count goes to the disk first: a kill from here on is finished by Recover.
            if (!files_.WriteTrial(*outcome.trial)) {
                report.stderrLines.push_back(Fill(says::kRecordNotWritten, {{"why", files_.LastError()}}));
            }
            RollBack(outcome, &report);
            break;
    }
    return report;
}

std::string ReleaseKeeper::TakeEventReport() {
    return std::exchange(pendingReport_, std::string());
}

void ReleaseKeeper::KeepEventReport(const std::string& text) {
    pendingReport_ = text;
}

void ReleaseKeeper::EventReportSent() {
    if (std::exchange(pendingIsDownload_, false)) {
        DownloadRefusalReported();
        return;
    }
    guard_.RollBackReported();
    if (!guard_.Refused()) {
        return;
    }
    if (!files_.WriteRefused(*guard_.Refused())) {
        EchoSaid(Fill(says::kRefusalNotWritten, {{"why", files_.LastError()}}));
    } else if (std::exchange(refusalUnwritten_, false)) {
        EchoSaid(Fill(says::kRefusalWritten, {{"version", guard_.Refused()->version}}));
    }
}

ReleaseGuard::OfferOutcome ReleaseKeeper::JudgeOffer(const std::string& offered,
                                                     const std::string& installed) {
    WriteHeldRefusal();
    return guard_.JudgeOffer(offered, installed);
}

void ReleaseKeeper::WriteHeldRefusal() {
    if (refusalUnwritten_ && guard_.Refused() && files_.WriteRefused(*guard_.Refused())) {
        refusalUnwritten_ = false;
        EchoSaid(Fill(says::kRefusalWritten, {{"version", guard_.Refused()->version}}));
    }
}

void ReleaseKeeper::RollBack(const ReleaseGuard::EndOutcome& outcome, Report* report) {
    // Putting the previous version back takes no space (a rename); the refusal's record does. A
    // full device root must not keep the failing release in place: the refusal then stays in
    // memory and is written when it can be.
    refusalUnwritten_ = !files_.WriteRefused(*outcome.refusal);
    if (refusalUnwritten_) {
        report->stderrLines.push_back(
            Fill(says::kRefusalHeldInMemory,
                 {{"why", files_.LastError()}, {"version", outcome.refusal->version}}));
    }
    const bool done =
        files_.RestorePrevious() && files_.SyncFolder() && files_.RemoveTrial() && files_.SyncFolder();
    if (!done) {
        refusalUnwritten_ = false;
        report->statusLines.push_back(Fill(says::kRollBackFailed, {{"why", files_.LastError()}}));
        Reload();
        return;
    }
    report->statusLines.push_back(outcome.statusLine);
    report->launchNow = true;
    pendingReport_ = outcome.eventReport;
    pendingIsDownload_ = false;
}

void ReleaseKeeper::Reload() {
    Load(files_.ReadTrial());
    guard_.RestoreDownloadRefusal(files_.ReadRefusedDownload());
}

void ReleaseKeeper::Load(std::optional<TrialRecord> trial) {
    // A trial record applies only to the file it names: one written before an install that
    // never happened is dropped.
    if (trial && Sha256OfFile(files_.Installed()) != trial->sha256) {
        trial.reset();
        files_.RemoveTrial();
        files_.SyncFolder();
    }
    // A roll back counts the quick ends to the limit before it writes the refusal; a trial below
    // it beside a refusal is an install made since, killed before its refusal went.
    if (trial && trial->quickEnds < ReleaseGuard::kQuickEndsToFail && Exists(files_.RefusedPath()) &&
        files_.RemoveRefused()) {
        files_.SyncFolder();
    }
    const bool havePrevious = files_.HasPrevious();
    const std::string previous = havePrevious ? ExecutableVersion(files_.Previous()) : "";
    guard_.Restore(trial, files_.ReadRefused(),
                   havePrevious ? (previous.empty() ? kNoVersion : previous) : "");
}

void ShowReleaseReport(const ReleaseKeeper::Report& report, StatusSink* sink) {
    for (const Said& line : report.statusLines) {
        if (sink != nullptr) {
            sink->Say(line);
        } else {
            EchoSaid(line);
        }
    }
    for (const Said& line : report.stderrLines) {
        EchoSaid(line);
    }
}

void SendReleaseReport(ReleaseKeeper& keeper, BmServer* client) {
    const std::string text = keeper.TakeEventReport();
    if (text.empty()) {
        return;
    }
    if (client != nullptr && client->IsConnected() && SendEventReport(client, BmString(text.c_str()))) {
        keeper.EventReportSent();
    } else {
        keeper.KeepEventReport(text);
    }
}
