#include "QUILLON/core/torvix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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
#include "COMMON/BM_OS/folderentry.h"
#include "COMMON/BM_OS/ownedfd.h"
#include "COMMON/BM_OS/programstart.h"
#include "COMMON/BM_OS/runtimedir.h"
#include "COMMON/BM_SIGN/payloadhasher.h"
#include "COMMON/BM_UI/winapi.h"
#include "COMMON/BM_UTIL/bmassert.h"
#include "QUILLON/core/downloadprogress.h"
#include "QUILLON/core/launcherview.h"
#include "QUILLON/core/programnames.h"
#include "QUILLON/core/screenclass.h"
#include "QUILLON/core/tablethost.h"
#include "QUILLON/release/hashingprogress.h"
#include "QUILLON/release/installer.h"
#include "QUILLON/release/releasekeeper.h"
#include "QUILLON/release/testoverrides.h"
#include "QUILLON/release/updatetrust.h"
#include "QUILLON/status/statusecho.h"

namespace {
constexpr char16_t kTorvixExe[] = u"\\TORVIX.EXE";
constexpr char16_t kViewerExe[] = u"\\ZVIEWER.EXE";
constexpr char kRemoteParameter[] = "/R";
constexpr char kNameParameter[] = "/NAME:";

// The host path of a device path held in a BmString.
std::string HostPath(BmString devicePath) {
    return DeviceFilePath(devicePath.NarrowText());
}

// "TORVIX.EXE" of "\\TORVIX.EXE".
std::string FileName(BmString devicePath) {
    const std::string path = devicePath.NarrowText();
    return path.substr(path.find_last_of('\\') + 1);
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
    if (lost && !folderReported_) {
        EchoSaid(Fill(says::kRuntimeFolderUnusable, {{"problem", RuntimeDirProblem()}}));
    }
    folderReported_ = lost;
    return lost;
}

bool DeviceTablet::IsRunning() {
    // The folder is looked at on every check, the lock file only opened once.
    if (RuntimeFolderLost()) {
        return false;
    }
    if (!mutex_.IsOpen() && !mutex_.Create(kTorvixMutexName)) {
        // Without a usable runtime folder no application can hold the mutex either: counting it
        // as running would hide the launcher for good.
        return !RuntimeFolderLost();
    }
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
    const int fd = OpenInstalled(path);
    const OwnedFd closer(fd);
    if (fd < 0 || !InstalledFileTrusted(path)) {
        return false;  // counts as missing, so that it is loaded again
    }
    uint16_t parts[4] = {0, 0, 0, 0};
    if (!ReadFileVersionOfFd(fd, parts)) {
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
bool DeviceTablet::FetchInto(BmServer& client, const BmString& destination, PayloadHasher* hasher,
                             int* file) {
    WindowDownloadProgress shown(host_.View());
    HashingProgress progress(&shown, hasher);
    Downloader downloader(client, &progress, destination);
    BmMsg request(downloader.ListenerId(), MSG_DOWNLOAD_REQUEST);
    request.AppendInt32(CurrentScreenClass());
    request.AppendInt32(client.ClientType());
    request.AppendInt32(kDownloadRequestConstant);
    request.AppendInt32(host_.DevMode() ? 1 : 0);
    const bool ok = downloader.Run(&request);
    failureCause_ = downloader.Error();
    *file = progress.TakeFile();
    return ok;
}

bool DeviceTablet::Download(StatusSink* sink) {
    failureCause_ = says::kNoGatewayConnection.text;
    HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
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
    // The download's own descriptor, from its creation to its rename: what is checked is what
    // is installed, whatever is put at its name meanwhile.
    int partFd = -1;
    bool ok = client != nullptr && FetchInto(*client, partPath, hasher.get(), &partFd);
    // Synced before the hash is finished: the hasher's worker reads the file back meanwhile, and
    // the install's own sync then finds nothing left to write.
    ok = ok && (hasher == nullptr || CheckPartFile(partFd, hostPart, &failureCause_));
    const std::optional<StreamedPayload> streamed =
        ok && hasher != nullptr ? std::optional<StreamedPayload>(hasher->Finish()) : std::nullopt;
    ok = ok &&
         InstallDownloadedFile(partFd, hostPart, hostFinal, &failureCause_,
                               {host_.Trust(), streamed ? &*streamed : nullptr, host_.InstallReleases()});
    if (ok) {
        failureCause_.clear();
        if (host_.Trust() != nullptr) {
            host_.Trust()->NoteInstalled(hostFinal);
        }
    } else {
        if (UpdateTrust::IsRefusal(failureCause_)) {
            RefuseDownload(client, partFd);
        }
        FolderEntry(hostPart).Remove();
    }
    // Closed before anything is said: a failed download's blocks are free once it is told.
    if (partFd >= 0) {
        close(partFd);
    }
    hasher.reset();
    SetCursor(previous);
    if (sink != nullptr) {
        sink->Say(Fill(ok ? says::kDownloadSuccess : says::kDownloadError));
    }
    if (!ok) {
        EchoSaid(Fill(says::kDownloadFailed, {{"cause", failureCause_}}));
    }
    return ok;
}

void DeviceTablet::RefuseDownload(BmServer* client, int partFd) {
    // Kept under the text the gateway offers; without one, the file's own version.
    std::string offered = host_.OfferedVersion();
    if (offered.empty()) {
        offered = FileVersionTextOfFd(partFd);
    }
    ReleaseKeeper* keeper = host_.InstallReleases();
    const std::string report =
        keeper != nullptr
            ? keeper->RefuseDownload(offered, partFd, failureCause_, static_cast<int64_t>(std::time(nullptr)))
            : UpdateTrust::RefusalReport(offered, failureCause_);
    if (!report.empty() && SendEventReport(client, BmString(report.c_str())) && keeper != nullptr) {
        keeper->DownloadRefusalReported();
    }
}

bool DeviceTablet::Launch(bool remote) {
    BmServer* client = host_.GatewayClient();
    if (client != nullptr) {
        client->Connection().Disconnect();
    }
    const std::string path = HostPath(TorvixPath(host_.DevMode()));
    const int fd = OpenInstalled(path);
    const OwnedFd closer(fd);
    if (fd < 0) {
        return false;
    }
    std::string parameters;
    if (remote) {
        parameters = kRemoteParameter;
    } else if (client != nullptr && client->GetName()[0] != '\0') {
        parameters = std::string(kNameParameter) + client->GetName();
    }
    const pid_t pid = Start(fd, path, parameters);
    if (pid < 0) {
        return false;
    }
    host_.TabletStarted(pid);
    return true;
}

bool DeviceTablet::InstalledFileTrusted(const std::string& path) {
    UpdateTrust* trust = host_.Trust();
    std::string cause;
    const bool trusted = trust == nullptr || trust->InstalledFileValid(path, &cause);
    // Said once per cause on standard error: the version check asks every few seconds.
    if (!trusted && cause != untrustedCause_ && UpdateTrust::IsRefusal(cause)) {
        EchoSaid(Fill(says::kRefusedCountsAsMissing,
                      {{"file", FileName(TorvixPath(host_.DevMode()))}, {"cause", cause}}));
    }
    untrustedCause_ = trusted ? "" : cause;
    return trusted;
}

int DeviceTablet::OpenInstalled(const std::string& path) {
    const int fd = FolderEntry(path).OpenRegular(O_RDONLY);
    if (fd < 0 && errno != ENOENT) {
        // A link, a FIFO or a folder at the executable's name: missing, said once per cause.
        const std::string cause =
            Fill(says::kFileProblem, {{"path", path}, {"error", FolderEntry::Describe(errno)}}).text;
        if (cause != unusableCause_) {
            EchoSaid(Fill(says::kUnusableCountsAsMissing,
                          {{"file", FileName(TorvixPath(host_.DevMode()))}, {"cause", cause}}));
        }
        unusableCause_ = cause;
    } else {
        unusableCause_.clear();
    }
    return fd;
}

pid_t DeviceTablet::Start(int fd, const std::string& path, const std::string& parameters) {
    // Checked and started on one descriptor: a file put in its place meanwhile is never run.
    UpdateTrust* trust = host_.Trust();
    if (trust == nullptr || !trust->CheckingOn()) {
        return StartChildProgramFromFd(fd, path, parameters.c_str());
    }
    const SignatureCheck check = trust->CheckInstalled(fd, FileName(TorvixPath(host_.DevMode())));
    if (check.Valid()) {
        return StartChildProgramFromFd(fd, path, parameters.c_str());
    }
    if (LauncherView* view = host_.View()) {
        view->Say(Fill(says::kNotStarted,
                       {{"file", FileName(TorvixPath(host_.DevMode()))}, {"cause", check.Cause()}}));
    }
    return -1;
}
