#include "QUILLON/release/releaseguard.h"

#include <utility>

namespace {
// "ended 3 times within 10 s": the reason of a failed trial.
std::string FailedTrialReason() {
    return Fill(says::kQuickEndsReason, {{"times", std::to_string(ReleaseGuard::kQuickEndsToFail)},
                                         {"seconds", std::to_string(ReleaseGuard::kQuickRunMs / 1000)}})
        .text;
}
std::string RollBackReport(const std::string& version, const std::string& backTo, const std::string& reason) {
    return Fill(says::kRollBackReport, {{"version", version}, {"previous", backTo}, {"reason", reason}}).text;
}
}  // namespace

ReleaseGuard::ReleaseGuard(bool enabled) : enabled_(enabled) {}

void ReleaseGuard::Restore(std::optional<TrialRecord> trial, std::optional<RefusedRecord> refused,
                           std::string previousVersion) {
    if (!enabled_) {
        return;
    }
    trial_ = std::move(trial);
    refused_ = std::move(refused);
    previous_ = std::move(previousVersion);
    announced_.clear();
}

void ReleaseGuard::RestoreDownloadRefusal(std::optional<RefusedRecord> refusal) {
    downloadRefused_ = std::move(refusal);
    announced_.clear();
}

std::string ReleaseGuard::RefusalOfFile(const std::string& sha256) const {
    if (sha256.empty()) {
        return "";
    }
    if (enabled_ && refused_ && refused_->sha256 == sha256) {
        return Fill(says::kSameFileAsRolledBack,
                    {{"version", refused_->version}, {"reason", refused_->reason}})
            .text;
    }
    return downloadRefused_ && downloadRefused_->sha256 == sha256 ? downloadRefused_->reason : "";
}

bool ReleaseGuard::KeepsPrevious() const {
    return enabled_ && !(trial_ && !previous_.empty());
}

std::optional<TrialRecord> ReleaseGuard::BeginTrial(const std::string& version, const std::string& sha256,
                                                    const std::string& keptVersion) {
    if (!enabled_) {
        return std::nullopt;
    }
    if (!keptVersion.empty()) {
        previous_ = keptVersion;
    }
    refused_.reset();
    downloadRefused_.reset();
    announced_.clear();
    running_ = false;
    trial_ = TrialRecord{version, sha256, 0};
    return trial_;
}

void ReleaseGuard::Started(uint32_t now) {
    running_ = true;
    startedAt_ = now;
}

Said ReleaseGuard::StillRunning(uint32_t now) {
    if (!running_ || !trial_ || now - startedAt_ <= kTrialRunMs) {
        return Said{"", kJournalInfo};
    }
    Said line = Fill(says::kTrialPassed, {{"version", trial_->version}});
    trial_.reset();
    return line;
}

uint32_t ReleaseGuard::MsUntilPassed(uint32_t now) const {
    if (!running_ || !trial_) {
        return kWaitForever;
    }
    const uint32_t ran = now - startedAt_;
    return ran > kTrialRunMs ? 0 : kTrialRunMs + 1 - ran;
}

ReleaseGuard::EndOutcome ReleaseGuard::RunEnded(uint32_t runMs, int64_t wallNow) {
    // Only a run of the version on trial counts: one started before its install does not.
    const bool ofTrial = running_;
    running_ = false;
    EndOutcome outcome;
    if (!trial_ || !ofTrial) {
        return outcome;
    }
    const std::string version = trial_->version;
    if (runMs > kTrialRunMs) {
        outcome.verdict = Verdict::kPassed;
        outcome.stderrLine = Fill(says::kTrialPassed, {{"version", version}});
        trial_.reset();
        return outcome;
    }
    if (runMs >= kQuickRunMs) {
        return outcome;
    }
    if (trial_->quickEnds < kMaxRecordQuickEnds) {
        ++trial_->quickEnds;
    }
    outcome.trial = trial_;
    if (trial_->quickEnds < kQuickEndsToFail) {
        outcome.verdict = Verdict::kCounted;
        return outcome;
    }
    return Failed(wallNow);
}

ReleaseGuard::EndOutcome ReleaseGuard::ResumeFailedTrial(int64_t wallNow) {
    if (!trial_ || trial_->quickEnds < kQuickEndsToFail || previous_.empty()) {
        return EndOutcome{};
    }
    return Failed(wallNow);
}

ReleaseGuard::EndOutcome ReleaseGuard::Failed(int64_t wallNow) {
    EndOutcome outcome;
    outcome.trial = trial_;
    const std::string version = trial_->version;
    if (previous_.empty()) {
        outcome.verdict = Verdict::kFailedWithoutPrevious;
        if (trial_->quickEnds == kQuickEndsToFail) {
            outcome.statusLine =
                Fill(says::kNoPreviousVersion, {{"version", version}, {"reason", FailedTrialReason()}});
        }
        return outcome;
    }
    outcome.verdict = Verdict::kRollBack;
    outcome.refusal = RefusedRecord{version, trial_->sha256, FailedTrialReason(), wallNow};
    outcome.statusLine = Fill(
        says::kRolledBack, {{"version", version}, {"reason", FailedTrialReason()}, {"previous", previous_}});
    outcome.eventReport = RollBackReport(version, previous_, FailedTrialReason());
    refused_ = outcome.refusal;
    trial_.reset();
    previous_.clear();
    announced_.clear();
    return outcome;
}

std::string ReleaseGuard::UnreportedRollBack(const std::string& installed) const {
    if (!refused_ || refused_->reported) {
        return "";
    }
    return RollBackReport(refused_->version, installed.empty() ? "?" : installed, refused_->reason);
}

void ReleaseGuard::RollBackReported() {
    if (refused_) {
        refused_->reported = true;
    }
}

ReleaseGuard::OfferOutcome ReleaseGuard::JudgeOffer(const std::string& offered,
                                                    const std::string& installed) {
    OfferOutcome outcome;
    const bool rolledBack =
        enabled_ && refused_ && offered == refused_->version && !installed.empty() && installed != offered;
    const bool downloadRefused =
        downloadRefused_ && offered == downloadRefused_->version && installed != offered;
    if (!rolledBack && !downloadRefused) {
        announced_.clear();
        return outcome;
    }
    outcome.refuse = true;
    const RefusedRecord& refusal = rolledBack ? *refused_ : *downloadRefused_;
    const std::string about = offered + "\n" + refusal.sha256 + "\n" + installed;
    if (about != announced_) {
        announced_ = about;
        const std::string why =
            rolledBack ? Fill(says::kRolledBackBecause, {{"reason", refusal.reason}}).text : refusal.reason;
        outcome.statusLine =
            Fill(installed.empty() ? says::kOfferNotTakenNothingInstalled : says::kOfferNotTakenKeeping,
                 {{"version", offered}, {"why", why}, {"installed", installed}});
    }
    return outcome;
}
