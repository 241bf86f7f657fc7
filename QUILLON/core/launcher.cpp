#include "QUILLON/core/launcher.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <string>

#include "COMMON/BM_COMM/bmserver.h"
#include "COMMON/BM_COMM/eventreport.h"
#include "COMMON/BM_OS/bmclock.h"
#include "COMMON/BM_OS/devicepath.h"
#include "QUILLON/core/commandids.h"
#include "QUILLON/core/devicedata.h"
#include "QUILLON/core/launcherview.h"
#include "QUILLON/core/torvix.h"
#include "QUILLON/release/restartbackoff.h"

Launcher::Launcher(BmServer* client)
    : client_(client),
      real_(std::make_unique<DeviceTablet>(*this)),
      pacing_(FirstBackoffPauseMs()),
      lastCheck_(GetTickCount()) {
    localVersion.AssignNarrow(says::kPanelUnknownVersion.text);
    gatewayVersion.AssignNarrow(says::kPanelUnknownVersion.text);
    LoadDeviceData(devMode);
    if (client_ != nullptr) {
        client_->SetLinkGate(&link_);
    }
    AddTimedSteps();
}

void Launcher::AddTimedSteps() {
    const auto idle = [this] { return ChecksHeldMs() == 0 && appRunning == 0; };
    loop_.AddTimedStep([this](uint32_t) {
        const uint32_t held = ChecksHeldMs();
        return held > 0 ? held : kWaitForever;
    });
    loop_.AddTimedStep([this](uint32_t) { return ChecksHeldMs() == 0 && checkAgainNow_ ? 0 : kWaitForever; });
    loop_.AddTimedStep(
        [this, idle](uint32_t now) { return idle() ? MsUntilReevaluation(now) : kWaitForever; });
    // Discovery goes on every few ms, unless the link's back-off names a later attempt; a link's
    // end is announced (and its pause with it) by the next pass at once.
    loop_.AddTimedStep([this, idle](uint32_t now) {
        const bool discovering = client_ != nullptr && !client_->IsConnected() && client_->ConnectEnabled();
        const uint32_t pause = link_.MsUntilAttempt(now);
        if (!idle() || !discovering) {
            return kWaitForever;
        }
        return !link_.Asked() ? 0 : pause > 0 ? pause : kIdleSleepMs;
    });
    // A run on trial passes after a minute, while it still runs.
    loop_.AddTimedStep([this](uint32_t now) { return Releases().MsUntilPassed(now); });
    // A start or download pause ends on the clock: look again now and then while one lasts.
    loop_.AddTimedStep([this, idle](uint32_t now) {
        const bool paused = !pacing_.MayLaunch(now) || !pacing_.MayDownload(now);
        return idle() && paused ? kPauseRecheckMs : kWaitForever;
    });
    // A child in its start hold without its mutex yet: nothing else wakes the loop for its end or
    // for the end of the hold.
    loop_.AddTimedStep([this](uint32_t now) {
        if (ChecksHeldMs() > 0 || appRunning != 1 || !runningByHold_) {
            return kWaitForever;
        }
        return std::min(StartHoldMsLeft(now), kStartHoldRecheckMs);
    });
}

Launcher::~Launcher() {
    if (client_ != nullptr) {
        client_->SetLinkGate(nullptr);
    }
    shutdownMutex_.Release();
    shutdownMutex_.Close();
}

void Launcher::TabletStarted(pid_t pid) {
    children_.Started(pid, GetTickCount());
    Releases().Started(GetTickCount());
    HoldChecks(LaunchPauseMs());
}

std::string Launcher::OfferedVersion() {
    const std::string offered = gatewayVersion.NarrowText();
    return offered == says::kPanelUnknownVersion.text ? std::string() : offered;
}

bool Launcher::Connected() const {
    return client_ != nullptr && client_->IsConnected();
}

TabletOps& Launcher::Tablet() {
    return ops_ != nullptr ? *ops_ : *real_;
}

void Launcher::HoldChecks(uint32_t ms) {
    holdStart_ = GetTickCount();
    holdMs_ = ms;
}

uint32_t Launcher::ChecksHeldMs() {
    const uint32_t elapsed = ElapsedSince(holdStart_);
    if (holdMs_ == 0 || elapsed >= holdMs_) {
        holdMs_ = 0;
        return 0;
    }
    return holdMs_ - elapsed;
}

uint32_t Launcher::StartHoldMsLeft(uint32_t now) const {
    const std::optional<TabletChild::Launched> newest = children_.Newest();
    if (!newest) {
        return 0;
    }
    const uint32_t elapsed = now - newest->at;
    return elapsed < kStartHoldMs ? kStartHoldMs - elapsed : 0;
}

uint32_t Launcher::MsUntilReevaluation(uint32_t now) const {
    if (appRunning != 0) {
        return kWaitForever;
    }
    const uint32_t elapsed = now - lastCheck_;
    return elapsed > kReevaluateMs ? 0 : kReevaluateMs + 1 - elapsed;
}

void Launcher::Push(const Said& said) {
    if (view_ != nullptr) {
        view_->Say(said);
    }
}

ReleaseKeeper& Launcher::Releases() {
    const std::string installed = DeviceFilePath(TorvixPath(devMode != 0).NarrowText());
    if (!releases_ || releases_->Files().Installed() != installed) {
        releases_ = std::make_unique<ReleaseKeeper>(installed, RollbackEnabled());
        ShowReleaseReport(releases_->Recover(static_cast<int64_t>(std::time(nullptr))), view_);
    }
    return *releases_;
}

void Launcher::Reap() {
    const uint32_t now = GetTickCount();
    ReleaseKeeper& releases = Releases();
    ShowReleaseReport(releases.StillRunning(now), view_);
    const std::optional<TabletEnd> end = children_.Reap(now);
    if (!end) {
        return;
    }
    const ReleaseKeeper::Report report =
        releases.RunEnded(end->runMs, static_cast<int64_t>(std::time(nullptr)));
    pacing_.TabletEnded(*end, report.launchNow, view_, now);
    ShowReleaseReport(report, view_);
}

bool Launcher::RunChecks() {
    checkAgainNow_ = false;
    TabletOps& tablet = Tablet();
    lockHeld_ = tablet.IsRunning();
    runningByHold_ = !lockHeld_ && StartHoldMsLeft(GetTickCount()) > 0;
    const bool running = lockHeld_ || runningByHold_;
    const int32_t runningValue = running ? 1 : 0;
    if (runningValue != appRunning || (ElapsedSince(lastCheck_) > kReevaluateMs && !running)) {
        lastCheck_ = GetTickCount();
        const bool changed = runningValue != appRunning;
        appRunning = runningValue;
        if (view_ != nullptr) {
            view_->RebuildInfoPanel();
        }
        if (changed) {
            Push(Fill(running ? says::kHidingLauncher : says::kRestoringLauncher));
            if (view_ != nullptr) {
                view_->ShowLauncher(!running);
            }
        }
    }
    if (running) {
        // The tablet application holds this mutex to say it must not be restarted.
        if (shutdownMutex_.Wait(kShutdownMutexWaitMs) != WaitResult::Signalled) {
            Push(Fill(says::kShutdownMutexHeld));
            monitorMode = 0;
        }
        shutdownMutex_.Release();
        if (Connected()) {
            client_->Connection().Disconnect();
        }
    } else if (client_ != nullptr) {
        // The wait for the gateway's bytes is the loop's own wait. Messages already received
        // are handled in the same pass, a bounded number, so that a burst of small ones does not
        // cost a whole pass each.
        client_->Poll(view_, REQUEST_ID_ALL, 0);
        for (int i = 1; i < kGatewayMessagesPerPass && client_->HasReadyWork(); ++i) {
            client_->Poll(view_, REQUEST_ID_ALL, -1);
        }
        ShowLinkPause();
        if (firstConnectCheck && Connected() && view_ != nullptr) {
            RunInstallCheck();
        }
        if (monitorMode != 0 && Connected() && view_ != nullptr && ChecksHeldMs() == 0) {
            RunVersionCheck();
        }
    }
    return running;
}

void Launcher::ShowLinkPause() {
    const std::optional<Said> line = link_.TakeLine(GetTickCount(), std::time(nullptr));
    if (line) {
        Push(*line);
    }
}

void Launcher::RunInstallCheck() {
    firstConnectCheck = false;
    TabletOps& tablet = Tablet();
    BmString scratch;
    if (tablet.LocalVersion(&scratch)) {
        return;
    }
    Push(Fill(says::kNoLocalVersion));
    const bool loaded = tablet.Download(view_);
    pacing_.DownloadDone(loaded, tablet.DownloadError(), view_, GetTickCount());
    if (!loaded) {
        Push(Fill(says::kCannotLoadTorvix));
        return;
    }
    Push(Fill(says::kTorvixLoaded));
    Push(Fill(says::kStartingTorvix));
    Push(Fill(tablet.Launch(false) ? says::kTorvixStarted : says::kCannotStartTorvix));
}

// The version check's download, skipped while the download pause lasts, between its two status
// lines; one that succeeded has the next pass follow at once, as its check starts the new version.
bool Launcher::DownloadUnlessPaused(const Saying& before, const Saying& ok, const Saying& failed) {
    if (!pacing_.MayDownload(GetTickCount())) {
        return false;
    }
    Push(Fill(before));
    TabletOps& tablet = Tablet();
    const bool loaded = tablet.Download(view_);
    Push(Fill(loaded ? ok : failed));
    pacing_.DownloadDone(loaded, tablet.DownloadError(), view_, GetTickCount());
    checkAgainNow_ = loaded;
    refused_ = !loaded && UpdateTrust::IsRefusal(tablet.DownloadError());
    refusedVersion_ = gatewayVersion;
    if (!loaded && !refused_) {
        pending_.Failed(gatewayVersion.NarrowText(), tablet.DownloadError(), std::time(nullptr));
    }
    return loaded;
}

void Launcher::StartInstalledMeanwhile() {
    const std::string installed = localVersion.NarrowText();
    Push(pending_.StartLine(installed));
    // Told before the start, which closes the link.
    if (const std::optional<std::string> report = pending_.TakeReport(installed)) {
        SendEventReport(client_, BmString(report->c_str()));
    }
    Tablet().Launch(false);
}

void Launcher::RunVersionCheck() {
    Push(Fill(says::kGettingVersionInfo));
    TabletOps& tablet = Tablet();
    const bool haveLocal = tablet.LocalVersion(&localVersion);
    const bool haveGateway = tablet.GatewayVersion(&gatewayVersion);
    if (view_ != nullptr) {
        view_->RebuildInfoPanel();
    }
    if (!haveGateway) {
        if (haveLocal) {
            Push(Fill(says::kNoGatewayVersion));
        }
        return;
    }
    link_.VersionChecked();
    SendReleaseReport(Releases(), client_);
    if (!haveLocal) {
        if (RefusesOffer("")) {
            return;  // refused for what it is: nothing to fetch, nothing to start
        }
        pacing_.VersionSeen(false, view_, GetTickCount());
        DownloadUnlessPaused(says::kTorvixMissing, says::kTorvixLoaded, says::kCannotLoadMissingTorvix);
        return;
    }
    Push(Fill(says::kGotVersionInfo));
    // Exact text equality: the gateway must answer in the same "%d.%d.%d.%d" form.
    const bool refused = RefusesOffer(localVersion.NarrowText());
    const bool matches = localVersion.Equals(gatewayVersion) || refused;
    if (pacing_.VersionSeen(matches, view_, GetTickCount())) {
        pending_.Failed(gatewayVersion.NarrowText(),
                        Fill(says::kFileIsVersion, {{"version", localVersion.NarrowText()}}).text,
                        std::time(nullptr));
    }
    if (matches) {
        pending_.Clear();
        if (pacing_.MayLaunch(GetTickCount())) {
            Push(Fill(says::kOkToStart));
            tablet.Launch(false);
        }
        return;
    }
    const bool loaded =
        DownloadUnlessPaused(says::kWrongVersion, says::kUpdateLoaded, says::kUpdateLoadError);
    // While the gateway offers a version whose signature was refused, the installed one (it
    // verified, or it would count as missing) keeps the kiosk going.
    // So does an offer whose tries failed too often in a row -- unless a download just worked:
    // the next check decides then, as it may match now.
    if (refused_ && refusedVersion_.Equals(gatewayVersion) && pacing_.MayLaunch(GetTickCount())) {
        Push(Fill(says::kUpdateRefusedStartInstalled));
        tablet.Launch(false);
    } else if (!loaded && pending_.StartsInstalled(gatewayVersion.NarrowText()) &&
               pacing_.MayLaunch(GetTickCount())) {
        StartInstalledMeanwhile();
    }
}

bool Launcher::RefusesOffer(const std::string& installed) {
    const ReleaseGuard::OfferOutcome offer = Releases().JudgeOffer(gatewayVersion.NarrowText(), installed);
    if (!offer.statusLine.text.empty()) {
        Push(offer.statusLine);
    }
    return offer.refuse;
}

void Launcher::RunCommand(uint64_t id) {
    switch (id) {
        case IDM_GET_TORVIX:
            // The technician's choice: even a refused release is taken (and checked) again.
            Releases().TakeRefused(true);
            Tablet().Download(view_);
            Releases().TakeRefused(false);
            break;
        case IDM_START_TORVIX:
            Tablet().Launch(false);
            break;
        case IDM_START_TORVIX_REMOTE:
            Tablet().Launch(true);
            break;
        case IDM_MONITOR_MODE:
            monitorMode = monitorMode == 0 ? 1 : 0;
            break;
        case IDM_EXIT:
            if (view_ != nullptr) {
                view_->RequestExit();
            }
            break;
        case IDM_STARTUP_DEFAULTS:
            Push(Fill(says::kStartupDefaults));
            monitorMode = 1;
            link_.EndWait();
            if (view_ != nullptr) {
                view_->ShowLauncher(true);
            }
            break;
        case IDM_DEV_MODE:
            devMode = devMode == 0 ? 1 : 0;
            SaveDeviceData(devMode);
            Releases();  // the other executable's files: recovered before anything touches them
            break;
        case IDM_CLEANUP_DESKTOP:
        case IDM_TORVIX_RUNNING:
        case IDM_RESTART_NETWORK:
        default:
            break;
    }
}

MenuState Launcher::MenuFacts() {
    TabletOps& tablet = Tablet();
    MenuState state;
    state.appRunning = tablet.IsRunning();
    state.connected = Connected();
    BmString scratchLocal;
    state.haveLocal = tablet.LocalVersion(&scratchLocal);
    BmString scratchGateway;
    state.haveGateway = tablet.GatewayVersion(&scratchGateway);
    state.monitorMode = monitorMode != 0;
    state.devMode = devMode != 0;
    return state;
}
