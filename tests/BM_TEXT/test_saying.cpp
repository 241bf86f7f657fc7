#include <gtest/gtest.h>

#include <set>
#include <string>

#include "COMMON/BM_TEXT/saying.h"

namespace {

// Every entry's exact text, priority and way out: rewording a text is a change of this table.
TEST(Saying, EveryEntryIsPinned) {
    struct Row {
        const Saying& saying;
        const char* text;
        int priority;
        unsigned goesTo;
    };
    const Row rows[] = {
        {says::kDownloadSuccess, "Download Sucess", kJournalInfo, kToWindow},
        {says::kDownloadError, "ERROR: Could not Download new EXE", kJournalError, kToWindow},
        {says::kStartPause, "Torvix ended after {seconds} s, {times} times: next start in {pause}",
         kJournalWarning, kToWindow},
        {says::kDownloadPause, "Download failed ({cause}): next try in {pause}", kJournalError, kToWindow},
        {says::kVersionStillDiffers, "Version still differs after download: next try in {pause}",
         kJournalWarning, kToWindow},
        {says::kConfigurationProblem, "quillon: {problem}", kJournalError, kToStderr},
        {says::kNoGatewayClient, "quillon: cannot create the gateway client; stopping", kJournalError,
         kToStderr},
        {says::kKeysUnusable, "quillon: {problem}: every update is refused", kJournalError, kToStderr},
        {says::kRuntimeFolderUnusable,
         "quillon: runtime folder unusable ({problem}); the application counts as not running",
         kJournalWarning, kToStderr},
        {says::kRefusedCountsAsMissing, "{file} counts as missing ({cause})", kJournalError, kToStderr},
        {says::kUnusableCountsAsMissing, "{file} counts as missing ({cause})", kJournalInfo, kToStderr},
        {says::kDownloadFailed, "Download failed: {cause}", kJournalError, kToStderr},
        {says::kDamagedRecord, "quillon: {path}: damaged record ignored ({why})", kJournalWarning, kToStderr},
        {says::kPreviousNotKept, "quillon: previous version not kept ({why})", kJournalWarning, kToStderr},
        {says::kRefusalNotKept, "quillon: refusal not kept on disk ({why})", kJournalWarning, kToStderr},
        {says::kRefusalNotWritten, "quillon: {why}", kJournalError, kToStderr},
        {says::kRefusalWritten, "quillon: the refusal of Torvix {version} is written", kJournalWarning,
         kToStderr},
        {says::kRecordNotWritten, "quillon: {why}", kJournalWarning, kToStderr},
        {says::kRefusalHeldInMemory,
         "quillon: {why}; the refusal of Torvix {version} is held in memory until it can be written",
         kJournalError, kToStderr},
        {says::kInstallFinished, "quillon: finished the install of Torvix {version}", kJournalWarning,
         kToStderr},
        {says::kUncheckedUpdates, "quillon: no trusted keys in {folder}: updates are installed unchecked",
         kJournalWarning, kToStderr},
        {says::kMainWindowTitle, "ZenoLauncher: Tap Below for Options", kJournalInfo, kToWindow},
        {says::kNetworkDriveTitle, "Brenmoor Quillon", kJournalInfo, kToWindow},
        {says::kPanelLocalAdapter, "Local Adapter", kJournalInfo, kToWindow},
        {says::kPanelNoAdapter, "Unknown", kJournalInfo, kToWindow},
        {says::kPanelLocalVersion, "Local Version", kJournalInfo, kToWindow},
        {says::kPanelGatewayVersion, "Gateway Version", kJournalInfo, kToWindow},
        {says::kPanelAppRunning, "Torvel running", kJournalInfo, kToWindow},
        {says::kPanelConnected, "Con Gateway", kJournalInfo, kToWindow},
        {says::kPanelLauncherVersion, "QUILLON.EXE Version", kJournalInfo, kToWindow},
        {says::kPanelBuildDate, "Build Date", kJournalInfo, kToWindow},
        {says::kPanelBuildTime, "Build Time", kJournalInfo, kToWindow},
        {says::kPanelTargetCpu, "Target CPU", kJournalInfo, kToWindow},
        {says::kPanelYes, "YES", kJournalInfo, kToWindow},
        {says::kPanelNo, "NO", kJournalInfo, kToWindow},
        {says::kPanelUnknownVersion, "UNKNOWN", kJournalInfo, kToWindow},
        {says::kMenuCleanupDesktop, "Cleanup Desktop", kJournalInfo, kToWindow},
        {says::kMenuRestartNetwork, "Restart Network", kJournalInfo, kToWindow},
        {says::kMenuTorvixRunning, "Torvix Running", kJournalInfo, kToWindow},
        {says::kMenuGetTorvix, "Get Torvix", kJournalInfo, kToWindow},
        {says::kMenuStartTorvix, "Start Torvix", kJournalInfo, kToWindow},
        {says::kMenuStartTorvixRemote, "Start Torvix Remote", kJournalInfo, kToWindow},
        {says::kMenuMonitorMode, "Monitor Mode", kJournalInfo, kToWindow},
        {says::kMenuDevMode, "Dev Mode", kJournalInfo, kToWindow},
        {says::kMenuExit, "Exit", kJournalInfo, kToWindow},
        {says::kLauncherStartup, "Quillon Startup", kJournalInfo, kToWindow},
        {says::kShuttingDown, "Shutting Down...", kJournalInfo, kToWindow},
        {says::kConnected, "Connected to gateway.", kJournalInfo, kToWindow},
        {says::kDisconnected, "Disconnected from gateway.", kJournalWarning, kToWindow},
        {says::kHidingLauncher, "Hiding QUILLON", kJournalInfo, kToWindow},
        {says::kRestoringLauncher, "Restoring QUILLON", kJournalInfo, kToWindow},
        {says::kShutdownMutexHeld, "ShutdownMutex", kJournalInfo, kToWindow},
        {says::kStartupDefaults, "Startup Defaults", kJournalInfo, kToWindow},
        {says::kNoLocalVersion, "No local version: loading...", kJournalInfo, kToWindow},
        {says::kCannotLoadTorvix, "ERROR: Can't Load Torvix", kJournalError, kToWindow},
        {says::kTorvixLoaded, "Torvix Loaded OK", kJournalInfo, kToWindow},
        {says::kStartingTorvix, "Staring Torvix...", kJournalInfo, kToWindow},
        {says::kTorvixStarted, "TORVIX.EXE Started OK", kJournalInfo, kToWindow},
        {says::kCannotStartTorvix, "ERROR: Can't start TORVIX.EXE", kJournalError, kToWindow},
        {says::kGettingVersionInfo, "Getting Version Info...", kJournalInfo, kToWindow},
        {says::kNoGatewayVersion, "Error Getting Version Info From Gateway...", kJournalWarning, kToWindow},
        {says::kGotVersionInfo, "Got Version Info OK", kJournalInfo, kToWindow},
        {says::kTorvixMissing, "Torvix missing: loading...", kJournalInfo, kToWindow},
        {says::kCannotLoadMissingTorvix, "ERROR: Can't load Torvix", kJournalError, kToWindow},
        {says::kOkToStart, "OK to start: launching...", kJournalInfo, kToWindow},
        {says::kWrongVersion, "Wrong version, loading...", kJournalInfo, kToWindow},
        {says::kUpdateLoaded, "Success", kJournalInfo, kToWindow},
        {says::kUpdateLoadError, "Error Loading Torvix", kJournalError, kToWindow},
        {says::kUpdateRefusedStartInstalled, "Update refused: starting the installed version...",
         kJournalError, kToWindow},
        {says::kUpdateFailedStartInstalled,
         "Update to {version} failed {tries} times ({cause}): starting the installed version {installed}",
         kJournalInfo, kToWindow},
        {says::kNotStarted, "{file} not started ({cause})", kJournalError, kToWindow},
        {says::kNetworkDrive, "ERROR: Quillon Should not be run from a network drive", kJournalError,
         kToWindow},
        {says::kTorvixExitedCleanly, "Torvix exited with code 0 after {seconds} s", kJournalInfo, kToWindow},
        {says::kTorvixExited, "Torvix exited with code {code} after {seconds} s", kJournalWarning, kToWindow},
        {says::kTorvixKilled, "Torvix killed by signal {signal} after {seconds} s", kJournalWarning,
         kToWindow},
        {says::kLinkFailedOnce, "Gateway link failed once ({cause}): next try at {time}", kJournalWarning,
         kToWindow | kToServiceStatus},
        {says::kLinkFailedTimes, "Gateway link failed {count} times ({cause}): next try at {time}",
         kJournalWarning, kToWindow | kToServiceStatus},
        {says::kTrialPassed, "Torvix {version} passed its trial", kJournalInfo, kToStderr},
        {says::kRolledBack, "Torvix {version} {reason}: back to {previous}", kJournalError, kToWindow},
        {says::kNoPreviousVersion, "Torvix {version} {reason}: no previous version to go back to",
         kJournalError, kToWindow},
        {says::kRollBackFailed, "Roll back failed: {why}", kJournalError, kToWindow},
        {says::kOfferNotTakenKeeping, "Not taking Torvix {version} again ({why}): keeping {installed}",
         kJournalError, kToWindow},
        {says::kOfferNotTakenNothingInstalled, "Not taking Torvix {version} again ({why}): nothing installed",
         kJournalError, kToWindow},
        {says::kRollBackReport, "Torvix {version} rolled back to {previous}: it {reason} of its start",
         kJournalError, kToEventReport},
        {says::kUpdateRefusedReport, "Update to {version} refused: {cause}", kJournalError, kToEventReport},
        {says::kUnknownVersionRefusedReport, "Update to an unknown version refused: {cause}", kJournalError,
         kToEventReport},
        {says::kUpdatePendingReport,
         "Update to {version} pending: failed {tries} times ({cause}); installed {installed} started",
         kJournalWarning, kToEventReport},
        {says::kNoValidSignature, "no valid signature: {why}", kJournalError, kInOtherText},
        {says::kQuickEndsReason, "ended {times} times within {seconds} s", kJournalError, kInOtherText},
        {says::kRolledBackBecause, "rolled back: {reason}", kJournalError, kInOtherText},
        {says::kSameFileAsRolledBack, "same file as the rolled-back Torvix {version} ({reason})",
         kJournalError, kInOtherText},
        {says::kNoCauseKnown, "no cause known", kJournalInfo, kInOtherText},
        {says::kDownloadRequested, "download requested", kJournalInfo, kToServiceStatus},
        {says::kDownloadProgress, "download {percent} % ({received} of {total} MB)", kJournalInfo,
         kToServiceStatus | kToStdout},
        {says::kSummaryConnected, "Connected to {gateway}", kJournalInfo, kToServiceStatus},
        {says::kSummaryConnectedAt, "Connected to {gateway} ({address})", kJournalInfo, kToServiceStatus},
        {says::kSummaryUnnamedGateway, "gateway", kJournalInfo, kInOtherText},
        {says::kSummaryLookingForGateway, "Looking for the gateway", kJournalInfo, kToServiceStatus},
        {says::kSummaryLostGateway, "Lost gateway {gateway}", kJournalInfo, kToServiceStatus},
        {says::kSummaryTorvix, "Torvix", kJournalInfo, kInOtherText},
        {says::kSummaryTorvixVersion, "Torvix {version}", kJournalInfo, kInOtherText},
        {says::kSummaryRunning, "{app} running", kJournalInfo, kToServiceStatus},
        {says::kSummaryRunningSince, "{app} running since {time}", kJournalInfo, kToServiceStatus},
        {says::kSummaryStarting, "{app} starting", kJournalInfo, kToServiceStatus},
        {says::kSummaryAwayFromGateway, "{app} (gateway {gateway})", kJournalInfo, kToServiceStatus},
        {says::kSummaryPaused, "paused ({pause})", kJournalInfo, kToServiceStatus},
        {says::kSummaryPausedUntil, "paused ({pause}) until {time}", kJournalInfo, kToServiceStatus},
        {says::kSummaryNotRunning, "{app} not running", kJournalInfo, kToServiceStatus},
        {says::kSummaryMonitorModeOff, "monitor mode off", kJournalInfo, kToServiceStatus},
        {says::kStatusRowGateway, "Gateway", kJournalInfo, kToStdout},
        {says::kStatusRowGatewayLink, "Gateway link", kJournalInfo, kToStdout},
        {says::kStatusRowDeviceName, "Device name", kJournalInfo, kToStdout},
        {says::kStatusRowInstalledVersion, "Installed version", kJournalInfo, kToStdout},
        {says::kStatusRowGatewayVersion, "Gateway version", kJournalInfo, kToStdout},
        {says::kStatusRowApplication, "Application", kJournalInfo, kToStdout},
        {says::kStatusRowLastEnd, "Last end", kJournalInfo, kToStdout},
        {says::kStatusRowMonitorMode, "Monitor mode", kJournalInfo, kToStdout},
        {says::kStatusRowDevMode, "Dev mode", kJournalInfo, kToStdout},
        {says::kStatusRowPause, "Pause", kJournalInfo, kToStdout},
        {says::kStatusRowNow, "Now", kJournalInfo, kToStdout},
        {says::kStatusRowLastDownload, "Last download", kJournalInfo, kToStdout},
        {says::kStatusRowUpdate, "Update", kJournalInfo, kToStdout},
        {says::kStatusRowSignaturePolicy, "Signature policy", kJournalInfo, kToStdout},
        {says::kStatusRowVersionFloor, "Version floor", kJournalInfo, kToStdout},
        {says::kStatusRowRefusedUpdate, "Refused update", kJournalInfo, kToStdout},
        {says::kStatusRowRollback, "Rollback", kJournalInfo, kToStdout},
        {says::kStatusRowLauncher, "Launcher", kJournalInfo, kToStdout},
        {says::kStatusOn, "on", kJournalInfo, kToStdout},
        {says::kStatusOff, "off", kJournalInfo, kToStdout},
        {says::kStatusUnknown, "unknown", kJournalInfo, kToStdout},
        {says::kStatusNoDeviceName, "(none: the first gateway that answers)", kJournalInfo, kToStdout},
        {says::kStatusAt, "at {time}", kJournalInfo, kToStdout},
        {says::kStatusUntil, "until {time}", kJournalInfo, kToStdout},
        {says::kStatusSince, "since {time}", kJournalInfo, kToStdout},
        {says::kStatusPid, "pid {pid}", kJournalInfo, kToStdout},
        {says::kStatusUpdatePending, "update to {version} pending ({cause})", kJournalInfo, kToStdout},
        {says::kStatusUpdatePendingSince, "update to {version} pending since {time} ({cause})", kJournalInfo,
         kToStdout},
        {says::kStatusFloor, "signed {time}: no update signed before it is taken", kJournalInfo, kToStdout},
        {says::kStatusFloorOf, "signed {time} ({version}): no update signed before it is taken", kJournalInfo,
         kToStdout},
        {says::kStatusFloorAhead,
         "signed {time}, after this tablet's clock: QUILLON_ALLOW_OLDER lets a version back", kJournalInfo,
         kToStdout},
        {says::kStatusFloorAheadOf,
         "signed {time} ({version}), after this tablet's clock: QUILLON_ALLOW_OLDER lets a version back",
         kJournalInfo, kToStdout},
        {says::kStatusUnnamedGateway, "(no name)", kJournalInfo, kToStdout},
        {says::kStatusGatewayAt, "{gateway} ({address})", kJournalInfo, kToStdout},
        {says::kStatusConnectedSince, "connected since {time}", kJournalInfo, kToStdout},
        {says::kStatusNotConnected, "not connected", kJournalInfo, kToStdout},
        {says::kStatusNotConnectedWhileRunning, "not connected while the application runs", kJournalInfo,
         kToStdout},
        {says::kStatusLastGateway, "{state} (last: {gateway})", kJournalInfo, kToStdout},
        {says::kStatusStarting, "starting", kJournalInfo, kToStdout},
        {says::kStatusRunning, "running", kJournalInfo, kToStdout},
        {says::kStatusNotRunning, "not running", kJournalInfo, kToStdout},
        {says::kStatusSignaturesOff, "off: no trusted keys in {folder}", kJournalInfo, kToStdout},
        {says::kStatusKeysUnreadable, "every update refused: the trusted keys in {folder} cannot be read",
         kJournalInfo, kToStdout},
        {says::kStatusSignedByOneKey, "signed by one of {count} trusted key in {folder}", kJournalInfo,
         kToStdout},
        {says::kStatusSignedByKeys, "signed by one of {count} trusted keys in {folder}", kJournalInfo,
         kToStdout},
        {says::kStatusPreviousKept, "previous {version} kept", kJournalInfo, kToStdout},
        {says::kStatusOnTrialOnce, "{version} on trial ({count} quick end)", kJournalInfo, kToStdout},
        {says::kStatusOnTrial, "{version} on trial ({count} quick ends)", kJournalInfo, kToStdout},
        {says::kStatusRefusing, "refusing {version} ({reason})", kJournalInfo, kToStdout},
        {says::kStatusRefusedUpdate, "{version} ({reason})", kJournalInfo, kToStdout},
        {says::kStatusStartPauseOnce, "start, after {count} quick end", kJournalInfo, kToStdout},
        {says::kStatusStartPause, "start, after {count} quick ends", kJournalInfo, kToStdout},
        {says::kStatusDownloadPauseOnce, "download, after {count} failed try", kJournalInfo, kToStdout},
        {says::kStatusDownloadPause, "download, after {count} failed tries", kJournalInfo, kToStdout},
        {says::kStatusDownloadInstalled, "installed", kJournalInfo, kToStdout},
        {says::kStatusDownloadFailed, "failed", kJournalInfo, kToStdout},
        {says::kSettingProblem, "{name}=\"{value}\": {cause}", kJournalError, kInOtherText},
        {says::kDefaultProblem, "{name} unset, default \"{value}\": {cause}", kJournalError, kInOtherText},
        {says::kDiscoveryTargetEmpty, "QUILLON_DISCOVERY=\"{value}\": empty", kJournalError, kInOtherText},
        {says::kDiscoveryTargetMalformed,
         "QUILLON_DISCOVERY=\"{value}\": not ADDR:PORT (a dotted IPv4 address and a port 1-65535)",
         kJournalError, kInOtherText},
        {says::kCannotBeWritten, "cannot be written: {error}", kJournalError, kInOtherText},
        {says::kRuntimeFolderSetUnusable, "unusable QUILLON_RUNTIME_DIR {problem}", kJournalError,
         kInOtherText},
        {says::kRuntimeFolderDefaultUnusable, "unusable runtime folder {problem}", kJournalError,
         kInOtherText},
        {says::kNoLauncherRunning, "no launcher is running with the runtime folder {folder}", kJournalError,
         kInOtherText},
        {says::kNoLauncherRunningAt,
         "no launcher is running with the runtime folder {folder} ({path}: {error})", kJournalError,
         kInOtherText},
        {says::kNoLauncherRunningBecause, "no launcher is running with the runtime folder {folder} ({error})",
         kJournalError, kInOtherText},
        {says::kSocketPathTooLong, "{path}: path too long for a socket", kJournalError, kInOtherText},
        {says::kSocketWithoutFolder, "{path}: no runtime folder", kJournalError, kInOtherText},
        {says::kSocketFailed, "socket: {error}", kJournalError, kInOtherText},
        {says::kLauncherDidNotAccept, "the launcher in {folder} did not take the connection within {ms} ms",
         kJournalError, kInOtherText},
        {says::kLauncherDidNotAnswer, "the launcher in {folder} did not answer within {ms} ms", kJournalError,
         kInOtherText},
        {says::kLauncherAnswerTooLong, "the launcher in {folder} sent an answer too long to be a status",
         kJournalError, kInOtherText},
        {says::kLauncherAnswerIncomplete, "the launcher in {folder} gave no complete answer", kJournalError,
         kInOtherText},
        {says::kFileProblem, "{path}: {error}", kJournalError, kInOtherText},
        {says::kZeroByteFile, "zero-byte file", kJournalError, kInOtherText},
        {says::kReplacedDuringInstall, "{path}: replaced during the install", kJournalError, kInOtherText},
        {says::kPartUnreadable, "{path}: cannot be read", kJournalError, kInOtherText},
        {says::kNoGatewayConnection, "no gateway connection", kJournalError, kInOtherText},
        {says::kFileWithoutVersion, "a file without a version", kJournalError, kInOtherText},
        {says::kOlderThanInstalled,
         "{version} signed {signed} is older than the installed {installed} signed {installedSigned}",
         kJournalError, kInOtherText},
        {says::kRecordTooLong, "longer than {bytes} bytes", kJournalError, kInOtherText},
        {says::kRecordControlCharacter, "control character", kJournalError, kInOtherText},
        {says::kRecordLineWithoutEquals, "line without '='", kJournalError, kInOtherText},
        {says::kRecordUnknownKey, "unknown key '{key}'", kJournalError, kInOtherText},
        {says::kRecordRepeatedKey, "repeated key '{key}'", kJournalError, kInOtherText},
        {says::kRecordMissingKey, "no {key}", kJournalError, kInOtherText},
        {says::kRecordBadValue, "bad {key}", kJournalError, kInOtherText},
        {says::kRecordReasonTooLong, "reason too long", kJournalError, kInOtherText},
        {says::kFileIsVersion, "the file is version {version}", kJournalError, kInOtherText},
        {says::kRepeatedOnce, "{line} (repeated {count} time)", kJournalInfo, kToStderr},
        {says::kRepeated, "{line} (repeated {count} times)", kJournalInfo, kToStderr},
        {says::kUsage,
         "Usage: quillon [/NAME:<device name>]\n"
         "       quillon --help | --version\n"
         "       quillon --status [--json]\n"
         "\n"
         "The resident launcher of a home-automation tablet: finds the installation's gateway by UDP\n"
         "broadcast, installs or updates the tablet application TORVIX.EXE from it, starts it and\n"
         "watches it. Every status line of its window is also written to standard error.\n"
         "\n"
         "  /NAME:<name>   the device name: everything after the switch, spaces included (case\n"
         "                 matters). It picks the gateway and is passed on to the tablet application.\n"
         "  DEFAULT.TXT    without the switch, the device name is the first line of this file beside\n"
         "                 the executable (empty when there is none: the first gateway that answers)\n"
         "  --help         this text (only as the first argument)\n"
         "  --version      the build, e.g. \"quillon 6.9 Build 114.0 Rel\" (only as the first argument)\n"
         "  --status       asks the launcher running with the same runtime folder what it is doing:\n"
         "                 gateway, versions, the application, modes, a pause, the last download\n"
         "  --status --json  the same as one JSON object (snake_case keys) for scripts\n"
         "\n"
         "Environment:\n"
         "  QUILLON_ROOT         device root standing for \"\\\": TORVIX.EXE (ZVIEWER.EXE in dev mode) and\n"
         "                       the settings file NANDFLASH/DEV.DAT (default /var/lib/quillon)\n"
         "  QUILLON_RUNTIME_DIR  lock files and the window's control socket\n"
         "                       (default $XDG_RUNTIME_DIR/quillon, else /tmp/quillon-<uid>)\n"
         "  QUILLON_DISCOVERY    where the discovery ping goes, ADDR:PORT (default 255.255.255.255:444,\n"
         "                       a real LAN broadcast)\n"
         "  QUILLON_UI           wayland, x11 or headless (default: wayland when WAYLAND_DISPLAY is\n"
         "                       set, else x11 when DISPLAY is set, else headless; a compositor or\n"
         "                       display that cannot be reached is passed over with one line)\n"
         "  QUILLON_SCREEN       headless screen size WIDTHxHEIGHT (default 800x480)\n"
         "  RUNTIMEOEMREV        when set (shorter than 63 characters), client type 19 instead of 2\n"
         "                       (default unset)\n"
         "  QUILLON_TRUSTED_KEYS a folder of minisign public keys (*.pub): with one or more, only\n"
         "                       executables signed by one of them are installed and started\n"
         "                       (default /etc/quillon/trusted-keys)\n"
         "  QUILLON_ALLOW_OLDER  a version (e.g. 1.0.0.1) installed although it was signed before the\n"
         "                       installed file: the technician's way back, which also clears a\n"
         "                       version floor after the tablet's clock; unset it once it runs\n"
         "                       (default unset)\n"
         "  QUILLON_ROLLBACK     0 turns safe updates off (default on, see below)\n"
         "\n"
         "Safe updates: an install keeps the version before it as TORVIX.EXE.previous (a hard link)\n"
         "and puts the new one on trial (TORVIX.EXE.trial: its version, SHA-256 and quick ends). It\n"
         "passes once it runs longer than a minute; when it ends within 10 s of its start 3 times in\n"
         "a row, even across launcher restarts, the previous version is put back and started at once,\n"
         "the gateway is told, and the release is remembered in TORVIX.EXE.refused: while the gateway\n"
         "offers it, nothing is downloaded. The menu's \"Get Torvix\" takes it again all the same.\n"
         "\n"
         "Signed updates: a download must be signed for its installed name (minisign's own trusted\n"
         "comment \"timestamp:...<tab>file:TORVIX.EXE\") and no earlier than the installed file; a\n"
         "refused one is remembered in TORVIX.EXE.refused-download and not fetched again while the\n"
         "gateway offers the same version text. --status shows the version floor.\n"
         "\n"
         "Exit status:\n"
         "  0  normal end (menu Exit, SIGTERM, SIGINT), a second instance, or a refusal to run from\n"
         "     a network location\n"
         "  1  the message loop ended with an error, or the Wayland compositor or X display went away\n"
         "  2  configuration error: a malformed QUILLON_DISCOVERY, QUILLON_UI=x11 without a display,\n"
         "     QUILLON_UI=wayland without a compositor,\n"
         "     an unusable device root or runtime folder, a trusted key file that cannot be read or\n"
         "     parsed; --status followed by anything but --json\n"
         "  3  the gateway client cannot be created; with --status: no launcher answers\n"
         "\n"
         "Under systemd (Type=notify) the launcher reports readiness and a one-line status, feeds\n"
         "the watchdog from its loop, and marks each line's journal priority (errors, warnings).\n"
         "",
         kJournalInfo, kToStdout},
        {says::kVersionText, "quillon {build}", kJournalInfo, kToStdout},
        {says::kStatusOptionMisused, "quillon: --status takes only --json after it", kJournalError,
         kToStderr},
        {says::kNoLauncherAnswers, "quillon: {problem}", kJournalError, kToStderr},
        {says::kWindowShown, "WINDOW: show {window}", kJournalInfo, kToStderr},
        {says::kWindowHidden, "WINDOW: hide {window}", kJournalInfo, kToStderr},
        {says::kTrayIconAdded, "TRAY: add icon {icon}", kJournalInfo, kToStderr},
        {says::kTrayIconModified, "TRAY: modify icon {icon}", kJournalInfo, kToStderr},
        {says::kTrayIconDeleted, "TRAY: delete", kJournalInfo, kToStderr},
        {says::kTrayIconGoneWithWindow, "TRAY: delete (its window was destroyed)", kJournalInfo, kToStderr},
        {says::kMenuShown, "MENU: {items}", kJournalInfo, kToStderr},
        {says::kNoStatusServer, "quillon: no status for --status ({why})", kJournalWarning, kToStderr},
        {says::kUiUnknownBackend, "UI: unknown QUILLON_UI value, choosing by WAYLAND_DISPLAY and DISPLAY",
         kJournalWarning, kToStderr},
        {says::kUiBackendPassedOver, "UI: cannot use {backend} ({why}), using the {next}", kJournalWarning,
         kToStderr},
        {says::kUiBackendPassedOverForHeadless,
         "UI: cannot use {backend} ({why}), using the headless backend", kJournalWarning, kToStderr},
        {says::kUiNamedX11WithoutDisplay, "QUILLON_UI=\"x11\": DISPLAY is not set", kJournalError, kToStderr},
        {says::kUiNamedX11Unusable, "QUILLON_UI=\"x11\": cannot use DISPLAY=\"{display}\": {why}",
         kJournalError, kToStderr},
        {says::kUiNamedWaylandUnusable, "QUILLON_UI=\"wayland\": {why}", kJournalError, kToStderr},
        {says::kUiWaylandNotBuiltIn, "Wayland is not built in", kJournalWarning, kToStderr},
        {says::kUiX11NotBuiltIn, "X11 is not built in", kJournalWarning, kToStderr},
        {says::kUiNoCompositorFolder,
         "cannot reach the compositor at WAYLAND_DISPLAY=\"{display}\": XDG_RUNTIME_DIR is not set",
         kJournalWarning, kToStderr},
        {says::kUiCompositorUnreachable,
         "cannot reach the compositor at WAYLAND_DISPLAY=\"{display}\": {error}", kJournalWarning, kToStderr},
        {says::kUiCompositorClosed, "the compositor at WAYLAND_DISPLAY=\"{display}\" closed the connection",
         kJournalWarning, kToStderr},
        {says::kUiCompositorLacks, "the compositor at WAYLAND_DISPLAY=\"{display}\" offers no {interface}",
         kJournalWarning, kToStderr},
        {says::kUiNoX11Display, "cannot open display \"{display}\"", kJournalWarning, kToStderr},
        {says::kUiNoOutputMode, "UI: the compositor reported no output mode, using 800x480", kJournalWarning,
         kToStderr},
        {says::kUiBadScreenSize, "UI: QUILLON_SCREEN is not WIDTHxHEIGHT within 1..10000, using 800x480",
         kJournalWarning, kToStderr},
        {says::kUiLostX11Display, "UI: lost the X display \"{display}\", ending", kJournalError, kToStderr},
        {says::kUiLostCompositor, "UI: lost the Wayland compositor ({error}), ending", kJournalError,
         kToStderr},
        {says::kUiNoSocketFolder,
         "UI: no runtime folder for the window socket; other processes cannot find this window",
         kJournalWarning, kToStderr},
        {says::kUiNoWindowSocket, "UI: window socket not available ({error})", kJournalWarning, kToStderr},
        {says::kControlDone, "CONTROL: {request}", kJournalInfo, kToStderr},
        {says::kControlRejected, "CONTROL: rejected a datagram of {bytes} bytes", kJournalWarning, kToStderr},
        {says::kControlOversized, "CONTROL: rejected an oversized datagram", kJournalWarning, kToStderr},
        {says::kMenuChosen, "MENU CHOICE: {id}", kJournalInfo, kToStderr},
        {says::kMenuDismissed, "MENU CHOICE: none", kJournalInfo, kToStderr},
        {says::kMessageBoxShown, "MESSAGEBOX: {caption}: {text}", kJournalError, kToStderr},
        {says::kWaitingForPing, "Waiting for ping response.", kJournalInfo, kToWindow},
        {says::kPingFrom, "Ping From {address} {system}\n", kJournalInfo, kToWindow},
        {says::kWrongSystem, "Wrong System, Looking For: {wanted}\n", kJournalInfo, kToWindow},
        {says::kBadDiscoveryTarget,
         "QUILLON_DISCOVERY=\"{value}\" is not ADDR:PORT; no discovery ping is sent", kJournalError,
         kToStderr},
        {says::kBroadcastFailed,
         "discovery: ping to 255.255.255.255 failed ({error}); pinging each interface's broadcast address",
         kJournalWarning, kToStderr},
        {says::kSignatureNotSigned, "not signed", kJournalError, kToWindow | kToStderr},
        {says::kSignatureBadText, "bad signature text: {why}", kJournalError, kToWindow | kToStderr},
        {says::kSignatureUnknownKey, "unknown key {key}", kJournalError, kToWindow | kToStderr},
        {says::kSignatureDoesNotVerify, "signature does not verify", kJournalError, kToWindow | kToStderr},
        {says::kSignatureCommentDoesNotVerify, "trusted comment does not verify", kJournalError,
         kToWindow | kToStderr},
        {says::kSignatureNoSodium, "libsodium could not start", kJournalError, kToWindow | kToStderr},
        {says::kSignatureHashFailed, "hash failed", kJournalError, kToWindow | kToStderr},
        {says::kSignatureFileShrank, "file shorter than it was", kJournalError, kToWindow | kToStderr},
        {says::kSignatureReadFailed, "read failed: {error}", kJournalError, kToWindow | kToStderr},
        {says::kSignatureFileTooLarge, "file too large", kJournalError, kToWindow | kToStderr},
        {says::kSignatureCannotMap, "cannot map the file: {error}", kJournalError, kToWindow | kToStderr},
        {says::kSignatureOutsideImage, "read outside the image", kJournalError, kToWindow | kToStderr},
        {says::kNotRegularFile, "not a regular file", kJournalError, kToWindow | kToStderr},
        {says::kTrailerWithoutLength, "bad trailer: no signature length", kJournalError,
         kToWindow | kToStderr},
        {says::kTrailerBadLength, "bad trailer: signature length {length}", kJournalError,
         kToWindow | kToStderr},
        {says::kTrailerBeyondFile, "bad trailer: signature length {length} beyond the file", kJournalError,
         kToWindow | kToStderr},
        {says::kSignedForNoFile, "signed for no file name", kJournalError, kToWindow | kToStderr},
        {says::kSignedForOtherFile, "signed for {file}", kJournalError, kToWindow | kToStderr},
        {says::kSignedWithoutTime, "no signing time", kJournalError, kToWindow | kToStderr},
        {says::kLargerThan, "larger than {limit} bytes", kJournalError, kToStderr},
        {says::kLongerThan, "longer than {limit} bytes", kJournalError, kToWindow | kToStderr},
        {says::kHoldsNul, "holds a NUL byte", kJournalError, kToWindow | kToStderr},
        {says::kKeyFirstLine, "first line is not \"untrusted comment: ...\"", kJournalError, kToStderr},
        {says::kKeyWithoutKeyLine, "no key line", kJournalError, kToStderr},
        {says::kKeyMoreThanTwoLines, "more than two lines", kJournalError, kToStderr},
        {says::kKeyNotBase64, "second line is not base64 of a minisign public key", kJournalError, kToStderr},
        {says::kKeyNotEd25519, "not an Ed25519 key", kJournalError, kToStderr},
        {says::kSignatureTooFewLines, "fewer than four complete lines", kJournalError, kToWindow | kToStderr},
        {says::kSignatureTooManyLines, "more than four lines", kJournalError, kToWindow | kToStderr},
        {says::kSignatureLine1, "line 1 is not \"untrusted comment: ...\"", kJournalError,
         kToWindow | kToStderr},
        {says::kSignatureLine2, "line 2 is not base64 of a minisign signature", kJournalError,
         kToWindow | kToStderr},
        {says::kSignatureAlgorithm, "unknown signature algorithm", kJournalError, kToWindow | kToStderr},
        {says::kSignatureLine3, "line 3 is not \"trusted comment: ...\"", kJournalError,
         kToWindow | kToStderr},
        {says::kSignatureLine4, "line 4 is not base64 of a global signature", kJournalError,
         kToWindow | kToStderr},
        {says::kKeyFileUnusable, "{path}: {cause}", kJournalError, kToStderr},
        {says::kKeyIdTwice, "{path}: key id {id} is already trusted with another key", kJournalError,
         kToStderr},
        {says::kDownloadNotSent, "the request could not be sent", kJournalError, kToWindow | kToStderr},
        {says::kDownloadIdle, "no reply within 15 s", kJournalError, kToWindow | kToStderr},
        {says::kDownloadLinkClosed, "gateway closed the link", kJournalError, kToWindow | kToStderr},
        {says::kDownloadCancelled, "cancelled", kJournalError, kToWindow | kToStderr},
        {says::kDownloadStopped, "stopped on request", kJournalError, kToWindow | kToStderr},
        {says::kDownloadUnexpectedReply, "unexpected reply {id}", kJournalError, kToWindow | kToStderr},
        {says::kDownloadShortWholeFile, "whole-file reply shorter than its size", kJournalError,
         kToWindow | kToStderr},
        {says::kDownloadPieceWithoutHeader, "piece without its total and length", kJournalError,
         kToWindow | kToStderr},
        {says::kDownloadBadTotal, "announced size out of range: {size}", kJournalError,
         kToWindow | kToStderr},
        {says::kDownloadBadPiece, "piece beyond the announced size or its payload", kJournalError,
         kToWindow | kToStderr},
        {says::kDownloadFileProblem, "{path}: {cause}", kJournalError, kToWindow | kToStderr},
        {says::kDownloadWriteFailed, "write failed", kJournalError, kToWindow | kToStderr},
        {says::kDownloadNotFreeToWrite, "not a regular file free to write", kJournalError,
         kToWindow | kToStderr},
        {says::kDownloadNotInFull, "not written in full", kJournalError, kToWindow | kToStderr},
        {says::kLinkClosedHere, "closed here", kJournalWarning, kToWindow},
        {says::kLinkRefused, "connection refused", kJournalWarning, kToWindow},
        {says::kLinkPeerClosed, "closed by the gateway", kJournalWarning, kToWindow},
        {says::kLinkReset, "connection reset", kJournalWarning, kToWindow},
        {says::kLinkSendFailed, "send failed", kJournalWarning, kToWindow},
        {says::kLinkOversized, "message larger than the buffer", kJournalWarning, kToWindow},
        {says::kLinkWontFit, "message does not fit the buffer", kJournalWarning, kToWindow},
        {says::kLinkBadConsume, "message past the bytes received", kJournalWarning, kToWindow},
        {says::kLinkSilent, "gateway silent", kJournalWarning, kToWindow},
        {says::kLinkUnknown, "unknown", kJournalWarning, kToWindow},
        {says::kSymbolicLinkNotFollowed, "a symbolic link (not followed)", kJournalError,
         kToWindow | kToStderr},
        {says::kLinkOnTheWay, "a link or '..' on the way (not followed)", kJournalError,
         kToWindow | kToStderr},
        {says::kRuntimeFolderProblem, "{folder}: {why}", kJournalWarning, kToStderr},
        {says::kSymbolicLinkNotFolder, "a symbolic link, not a directory", kJournalWarning, kToStderr},
        {says::kNotAFolder, "not a directory", kJournalWarning, kToStderr},
        {says::kFolderOfAnotherUser, "owned by uid {owner}, not by this user (uid {user})", kJournalWarning,
         kToStderr},
        {says::kFolderModeUnchangeable, "mode {mode} cannot be set to 0700: {error}", kJournalWarning,
         kToStderr},
        {says::kAssertionReport, "{file}(line {line}: {build})", kJournalError, kToEventReport},
    };
    size_t count = 0;
    const Saying* const* all = AllSayings(&count);
    ASSERT_EQ(count, sizeof rows / sizeof rows[0]) << "an entry without its row, or a row without its entry";
    std::set<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(all[i], &rows[i].saying) << "the rows follow the catalogue's order";
        EXPECT_TRUE(names.insert(all[i]->name).second) << all[i]->name;
        EXPECT_STREQ(rows[i].text, rows[i].saying.text) << rows[i].saying.name;
        EXPECT_EQ(rows[i].priority, rows[i].saying.priority) << rows[i].saying.name;
        EXPECT_EQ(rows[i].goesTo, rows[i].saying.goesTo) << rows[i].saying.name;
    }
}

TEST(Saying, FillPutsEachValueInItsPlaceAndKeepsTheEntrysPriority) {
    const Said said =
        Fill(says::kDamagedRecord, {{"why", "repeated key 'time'"}, {"path", "/r/TORVIX.EXE.trial"}});
    EXPECT_EQ("quillon: /r/TORVIX.EXE.trial: damaged record ignored (repeated key 'time')", said.text);
    EXPECT_EQ(kJournalWarning, said.priority);
    // A value is taken as it is, braces included; a field not given stays visible.
    EXPECT_EQ("quillon: {x}: damaged record ignored ({why})",
              Fill(says::kDamagedRecord, {{"path", "{x}"}}).text);
    EXPECT_EQ("quillon: cannot create the gateway client; stopping", Fill(says::kNoGatewayClient).text);
}

// A refusal is known by the start of its entry's text, up to the first field.
TEST(Saying, BeginsAsKnowsATextFilledFromItsEntry) {
    EXPECT_TRUE(
        BeginsAs(Fill(says::kNoValidSignature, {{"why", "not signed"}}).text, says::kNoValidSignature));
    EXPECT_TRUE(BeginsAs("no valid signature: ", says::kNoValidSignature));
    EXPECT_FALSE(BeginsAs("no valid signature", says::kNoValidSignature));
    EXPECT_FALSE(BeginsAs("TORVIX.EXE: no valid signature: x", says::kNoValidSignature));
    // An entry without fields: only its whole text.
    EXPECT_TRUE(BeginsAs("Download Sucess", says::kDownloadSuccess));
    EXPECT_FALSE(BeginsAs("Download Sucess!", says::kDownloadSuccess));
}

}  // namespace
