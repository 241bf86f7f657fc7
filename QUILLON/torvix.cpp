/*
 * Manages the application executable on the tablet for DeviceTablet. It tells whether the
 * application runs by probing a named mutex in the runtime folder, reads the installed and
 * gateway-side versions, and downloads a new copy into a part file. During the download it can
 * hash the file as it arrives, then has it installed. It reports refused files to the gateway and
 * starts the program. Trust checks through host_.Trust() are optional: with no trust object every
 * file counts as trusted and is started by path. failureCause_ carries the cause from FetchInto,
 * CheckPartFile and InstallDownloadedFile on to RefuseDownload and the diagnostic line.
 */
#include "QUILLON/torvix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "COMMON/BM_COMM/BMQuery.h"
#include "COMMON/BM_COMM/bmmsg.h"
#include "COMMON/BM_COMM/bmserver.h"
#include "COMMON/BM_COMM/downloader.h"
#include "COMMON/BM_COMM/eventreport.h"
#include "COMMON/BM_COMM/statussink.h"
#include "COMMON/BM_OS/devicepath.h"
#include "COMMON/BM_OS/fileversion.h"
#include "COMMON/BM_OS/programstart.h"
#include "COMMON/BM_OS/runtimedir.h"
#include "COMMON/BM_SIGN/payloadhasher.h"
#include "COMMON/BM_UI/winapi.h"
#include "COMMON/BM_UTIL/bmassert.h"
#include "QUILLON/downloadprogress.h"
#include "QUILLON/hashingprogress.h"
#include "QUILLON/installer.h"
#include "QUILLON/launcherview.h"
#include "QUILLON/programnames.h"
#include "QUILLON/releasekeeper.h"
#include "QUILLON/screenclass.h"
#include "QUILLON/statusecho.h"
#include "QUILLON/tablethost.h"
#include "QUILLON/testoverrides.h"
#include "QUILLON/updatetrust.h"

namespace {
// Device-form paths with a leading backslash, mapped to host paths by DeviceFilePath; dev mode
// selects the viewer.
constexpr char16_t kTorvixExe[] = u"\\TORVIX.EXE";
constexpr char16_t kViewerExe[] = u"\\ZVIEWER.EXE";
constexpr char16_t kDownloadOk[] = u"Download Sucess";
constexpr char16_t kDownloadFailed[] = u"ERROR: Could not Download new EXE";
constexpr char kRemoteParameter[] = "/R";
constexpr char kNameParameter[] = "/NAME:";
// Download's starting cause, left in place when no gateway client exists, so the fetch is never
// tried.
constexpr char kNoGateway[] = "no gateway connection";

// The host path of a device path held in a BmString.
std::string HostPath(BmString devicePath) {
    return DeviceFilePath(devicePath.NarrowText());
}

// "TORVIX.EXE" of "\\TORVIX.EXE".
std::string FileName(BmString devicePath) {
    const std::string path = devicePath.NarrowText();
    // find_last_of returns npos when there is no backslash; npos + 1 wraps to 0, so the whole path
    // is returned.
    return path.substr(path.find_last_of('\\') + 1);
}

// The version in the file's version block as "A.B.C.D", "" when it has none.
std::string FileVersionText(const std::string& path) {
    // A file without a version block gives "", and RefuseDownload then passes that on as the
    // offered version.
    uint16_t parts[4] = {0, 0, 0, 0};
    if (!ReadFileVersion(path, parts)) {
        return "";
    }
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
           std::to_string(parts[3]);
}

bool IsReadableFile(const std::string& path) {
    // "e" asks glibc to open with close-on-exec; the file is only opened and closed to learn
    // whether it can be read.
    FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return true;
}
}  // namespace

BmString TorvixPath(bool devMode) {
    return BmString(devMode ? kViewerExe : kTorvixExe);
}

uint32_t LaunchPauseMs() {
    return TestOverrideMs("QUILLON_LAUNCH_PAUSE_MS", kLaunchPauseMs, kLaunchPauseMs);
}

bool DeviceTablet::RuntimeFolderLost() {
    const bool lost = RuntimeDir().empty();
    // folderReported_ follows the last result, so the line is echoed once on each change into
    // "lost". It is echoed again only after the folder has come back and then been lost again.
    if (lost && !folderReported_) {
        EchoDiagnosticLine("quillon: runtime folder unusable (" + RuntimeDirProblem() +
                           "); the application counts as not running");
    }
    folderReported_ = lost;
    return lost;
}

bool DeviceTablet::IsRunning() {
    // The folder is looked at on every check, the lock file only opened once.
    if (RuntimeFolderLost()) {
        return false;
    }
    // When the mutex cannot be created, the folder is checked again. It counts as running only if
    // the folder still exists.
    if (!mutex_.IsOpen() && !mutex_.Create(kTorvixMutexName)) {
        // Without a usable runtime folder no application can hold the mutex either: counting it
        // as running would hide the launcher for good.
        return !RuntimeFolderLost();
    }
    // Running means the mutex could not be taken in time. Only a Signalled wait, meaning nobody
    // holds it, counts as not running; a timeout or any other result counts as running.
    const WaitResult result = mutex_.Wait(kTorvixMutexWaitMs);
    mutex_.Release();
    return result != WaitResult::Signalled;
}

bool DeviceTablet::LocalVersion(BmString* text) {
    if (text == nullptr) {
        BM_ASSERT_REPORT();
        return false;
    }
    const std::string path = HostPath(TorvixPath(host_.DevMode()));
    if (!InstalledFileTrusted(path)) {
        return false;  // counts as missing, so that it is loaded again
    }
    uint16_t parts[4] = {0, 0, 0, 0};
    if (!ReadFileVersion(path, parts)) {
        return false;
    }
    BmString formatted;
    formatted.Format(u"%d.%d.%d.%d", static_cast<int>(parts[0]), static_cast<int>(parts[1]),
                     static_cast<int>(parts[2]), static_cast<int>(parts[3]));
    text->Assign(formatted);
    return true;
}

bool DeviceTablet::GatewayVersion(BmString* text) {
    BmServer* client = host_.GatewayClient();
    if (text == nullptr || client == nullptr || !client->IsConnected()) {
        return false;
    }
    // The request carries the screen class, client type and dev flag. The first string of the
    // reply is the version, and a missing reply or string gives false.
    BmMsg request(REQUEST_ID_NONE, MSG_VERSION_REQUEST);
    request.AppendInt32(CurrentScreenClass());
    request.AppendInt32(client->ClientType());
    request.AppendInt32(host_.DevMode() ? 1 : 0);
    BmQuery query(*client);
    BmMsg* reply = nullptr;
    if (!query.Run(&reply, &request) || reply == nullptr) {
        return false;
    }
    BmString answer;
    if (!reply->ReadString(answer)) {
        return false;
    }
    text->Assign(answer);
    return true;
}

// Fetches into `destination`, showing progress on the host's view; a failure's cause is kept.
bool DeviceTablet::FetchInto(BmServer& client, const BmString& destination, PayloadHasher* hasher) {
    // Progress reaches the view through HashingProgress, which also feeds the hasher (null when
    // not hashing). failureCause_ takes the downloader's error even on success; Download clears it
    // afterwards.
    WindowDownloadProgress shown(host_.View());
    HashingProgress progress(&shown, hasher, HostPath(destination));
    Downloader downloader(client, &progress, destination);
    // Tagged with the downloader's listener id, so that the gateway's reply reaches this
    // downloader.
    BmMsg request(downloader.ListenerId(), MSG_DOWNLOAD_REQUEST);
    request.AppendInt32(CurrentScreenClass());
    request.AppendInt32(client.ClientType());
    request.AppendInt32(kDownloadRequestConstant);
    request.AppendInt32(host_.DevMode() ? 1 : 0);
    const bool ok = downloader.Run(&request);
    failureCause_ = downloader.Error();
    return ok;
}

bool DeviceTablet::Download(StatusSink* sink) {
    failureCause_ = kNoGateway;
    HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    // The file is fetched into "<final><kDownloadSuffix>". InstallDownloadedFile then puts the
    // part file in place under the final name, so a failed fetch does not overwrite the installed
    // copy.
    const BmString finalPath = TorvixPath(host_.DevMode());
    BmString partPath(finalPath);
    partPath.AppendNarrow(kDownloadSuffix);
    const std::string hostFinal = HostPath(finalPath);
    const std::string hostPart = HostPath(partPath);

    BmServer* client = host_.GatewayClient();
    // With checking on, the signature's hash is taken while the file arrives.
    std::unique_ptr<PayloadHasher> hasher;
    if (host_.Trust() != nullptr && host_.Trust()->CheckingOn()) {
        hasher = std::make_unique<PayloadHasher>();
    }
    // With no client this short-circuits to false before anything is fetched, leaving kNoGateway
    // as the cause.
    bool ok = client != nullptr && FetchInto(*client, partPath, hasher.get());
    // Synced before the hash is finished: the hasher's worker reads the file back meanwhile, and
    // the install's own sync then finds nothing left to write.
    ok = ok && (hasher == nullptr || CheckPartFile(hostPart, &failureCause_));
    // The hash is finished only when every step so far succeeded. Without a hasher, the install
    // gets a null payload pointer.
    const std::optional<StreamedPayload> streamed =
        ok && hasher != nullptr ? std::optional<StreamedPayload>(hasher->Finish()) : std::nullopt;
    ok = ok &&
         InstallDownloadedFile(hostPart, hostFinal, &failureCause_,
                               {host_.Trust(), streamed ? &*streamed : nullptr, host_.InstallReleases()});
    if (ok) {
        failureCause_.clear();
        if (host_.Trust() != nullptr) {
            host_.Trust()->NoteInstalled(hostFinal);
        }
    } else {
        // Only causes that UpdateTrust::IsRefusal accepts are reported to the gateway; any other
        // failure is only echoed. This runs before unlink because RefuseDownload reads the part
        // file's version and hands its path to the keeper.
        if (UpdateTrust::IsRefusal(failureCause_)) {
            RefuseDownload(client, hostPart);
        }
        unlink(hostPart.c_str());
    }
    // The wait cursor is put back before the result is shown on the sink.
    SetCursor(previous);
    if (sink != nullptr) {
        sink->ShowStatus(BmString(ok ? kDownloadOk : kDownloadFailed));
    }
    if (!ok) {
        EchoDiagnosticLine("Download failed: " + failureCause_);
    }
    return ok;
}

void DeviceTablet::RefuseDownload(BmServer* client, const std::string& part) {
    // Kept under the text the gateway offers; without one, the file's own version.
    std::string offered = host_.OfferedVersion();
    if (offered.empty()) {
        offered = FileVersionText(part);
    }
    ReleaseKeeper* keeper = host_.InstallReleases();
    // With a release keeper the refusal is recorded there and its report used; otherwise
    // UpdateTrust builds the report. An empty report sends nothing.
    const std::string report =
        keeper != nullptr
            ? keeper->RefuseDownload(offered, part, failureCause_, static_cast<int64_t>(std::time(nullptr)))
            : UpdateTrust::RefusalReport(offered, failureCause_);
    // The keeper is told the refusal was reported only when sending the event report succeeded.
    if (!report.empty() && SendEventReport(client, BmString(report.c_str())) && keeper != nullptr) {
        keeper->DownloadRefusalReported();
    }
}

bool DeviceTablet::Launch(bool remote) {
    BmServer* client = host_.GatewayClient();
    if (client != nullptr) {
        // The gateway link is dropped before starting, and stays dropped even when the file turns
        // out to be unreadable and the launch fails.
        client->Connection().Disconnect();
    }
    const std::string path = HostPath(TorvixPath(host_.DevMode()));
    if (!IsReadableFile(path)) {
        return false;
    }
    std::string parameters;
    // Remote start passes "/R". Otherwise "/NAME:<gateway name>" is passed, but only when a client
    // exists and its name is not empty; else no parameter is given.
    if (remote) {
        parameters = kRemoteParameter;
    } else if (client != nullptr && client->GetName()[0] != '\0') {
        parameters = std::string(kNameParameter) + client->GetName();
    }
    const pid_t pid = Start(path, parameters);
    if (pid < 0) {
        return false;
    }
    // The host learns the pid only after a successful start.
    host_.TabletStarted(pid);
    return true;
}

bool DeviceTablet::InstalledFileTrusted(const std::string& path) {
    UpdateTrust* trust = host_.Trust();
    std::string cause;
    // A null trust object counts as trusted.
    const bool trusted = trust == nullptr || trust->InstalledFileValid(path, &cause);
    // Said once per cause on standard error: the version check asks every few seconds.
    if (!trusted && cause != untrustedCause_ && UpdateTrust::IsRefusal(cause)) {
        EchoDiagnosticLine(FileName(TorvixPath(host_.DevMode())) + " counts as missing (" + cause + ")");
    }
    // untrustedCause_ remembers the last cause, so the same cause is not echoed again on each
    // check. Clearing it on success lets a cause that returns later be echoed once more.
    untrustedCause_ = trusted ? "" : cause;
    return trusted;
}

pid_t DeviceTablet::Start(const std::string& path, const std::string& parameters) {
    UpdateTrust* trust = host_.Trust();
    // Without trust checking on, the program is started by path with no signature check.
    if (trust == nullptr || !trust->CheckingOn()) {
        return StartChildProgram(path, parameters.c_str());
    }
    // Checked and started on one descriptor: a file put in its place meanwhile is never run.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return -1;
    }
    const SignatureCheck check = trust->CheckInstalled(fd, FileName(TorvixPath(host_.DevMode())));
    pid_t pid = -1;
    // A failed check starts nothing and returns -1, showing the cause on the view when there is
    // one. The descriptor is closed after either outcome.
    if (check.Valid()) {
        pid = StartChildProgramFromFd(fd, path, parameters.c_str());
    } else if (LauncherView* view = host_.View()) {
        view->ShowStatus(BmString(
            (FileName(TorvixPath(host_.DevMode())) + " not started (" + check.Cause() + ")").c_str()));
    }
    close(fd);
    return pid;
}
