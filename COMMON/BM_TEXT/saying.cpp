/*
 * Holds every fixed text the program says, each as a Saying: an identifier, a text with {name}
 * placeholders, a journal priority, and flags for where the line goes (window, standard error or
 * output, service status, event report, or inside another text). Fill builds a line from a Saying
 * and named values. BeginsAs recognizes a filled text by the fixed start of its Saying. AllSayings
 * hands out the kAll list. Other code uses the texts only through these constants, so a text
 * changed here changes every line built from it.
 */
#include "COMMON/BM_TEXT/saying.h"

namespace says {
// "Sucess" as the system has always written it: scripts on the tablets look for these bytes.
const Saying kDownloadSuccess{"DownloadSuccess", "Download Sucess", kJournalInfo, kToWindow};
// A text with no placeholder: Fill returns it unchanged, and BeginsAs accepts only this exact
// text.
const Saying kDownloadError{"DownloadError", "ERROR: Could not Download new EXE", kJournalError, kToWindow};
// Example: seconds "4", times "3" and pause "30 s" give "... ended after 4 s, 3 times: next start
// in 30 s". Fill inserts the values as given, with no number formatting.
const Saying kStartPause{"StartPause", "Torvix ended after {seconds} s, {times} times: next start in {pause}",
                         kJournalWarning, kToWindow};
// Any text can fill {cause}. With kDownloadIdle's text it reads "Download failed (no reply within
// 15 s): next try in ...", followed by the pause text.
const Saying kDownloadPause{"DownloadPause", "Download failed ({cause}): next try in {pause}", kJournalError,
                            kToWindow};
// Only {pause} is filled. The priority is a warning, while kDownloadPause, above, is an error.
const Saying kVersionStillDiffers{"VersionStillDiffers",
                                  "Version still differs after download: next try in {pause}",
                                  kJournalWarning, kToWindow};
// Written to standard error, with the program name in front. {problem} can be a whole filled text,
// such as a kSettingProblem line.
const Saying kConfigurationProblem{"ConfigurationProblem", "quillon: {problem}", kJournalError, kToStderr};
const Saying kNoGatewayClient{"NoGatewayClient", "quillon: cannot create the gateway client; stopping",
                              kJournalError, kToStderr};
// {problem} can be a kKeyFileUnusable line from TrustedKeys, such as "<path>: not a regular file";
// the line then ends ": every update is refused".
const Saying kKeysUnusable{"KeysUnusable", "quillon: {problem}: every update is refused", kJournalError,
                           kToStderr};
// Adjacent string literals join into one text at compile time, so a text split over lines, as
// here, still holds one {problem} placeholder.
const Saying kRuntimeFolderUnusable{"RuntimeFolderUnusable",
                                    "quillon: runtime folder unusable ({problem}); the application counts as "
                                    "not running",
                                    kJournalWarning, kToStderr};
// A refused file (by its signature, or the same file as a release rolled back) is a failure; a
// file that cannot be opened is said for the record only.
const Saying kRefusedCountsAsMissing{"RefusedCountsAsMissing", "{file} counts as missing ({cause})",
                                     kJournalError, kToStderr};
// The same text as kRefusedCountsAsMissing, but with information priority. Only the identifier and
// the priority tell the two apart.
const Saying kUnusableCountsAsMissing{"UnusableCountsAsMissing", "{file} counts as missing ({cause})",
                                      kJournalInfo, kToStderr};
// Example: with kDownloadNotSent's text as cause it reads "Download failed: the request could not
// be sent".
const Saying kDownloadFailed{"DownloadFailed", "Download failed: {cause}", kJournalError, kToStderr};
// {why} can be one of the kRecord* texts further down, for example "quillon: <path>: damaged
// record ignored (repeated key 'x')".
const Saying kDamagedRecord{"DamagedRecord", "quillon: {path}: damaged record ignored ({why})",
                            kJournalWarning, kToStderr};
// A warning: the install goes on without the kept version, as the text says.
const Saying kPreviousNotKept{"PreviousNotKept", "quillon: previous version not kept ({why})",
                              kJournalWarning, kToStderr};
// A warning, while kRefusalNotWritten, below, is an error; both carry the cause in {why}.
const Saying kRefusalNotKept{"RefusalNotKept", "quillon: refusal not kept on disk ({why})", kJournalWarning,
                             kToStderr};
// A refusal record that cannot be written: the refusal holds for this run only.
const Saying kRefusalNotWritten{"RefusalNotWritten", "quillon: {why}", kJournalError, kToStderr};
// Filled only with {version}. A warning to standard error, not the window.
const Saying kRefusalWritten{"RefusalWritten", "quillon: the refusal of Torvix {version} is written",
                             kJournalWarning, kToStderr};
// A record that cannot be written is said once; the launcher goes on without it.
const Saying kRecordNotWritten{"RecordNotWritten", "quillon: {why}", kJournalWarning, kToStderr};
// As kRefusalNotWritten: the refusal holds for this run only, until it can be written.
const Saying kRefusalHeldInMemory{
    "RefusalHeldInMemory",
    "quillon: {why}; the refusal of Torvix {version} is held in memory until it "
    "can be written",
    kJournalError, kToStderr};
// Filled only with {version}. Written at warning priority although it reports a finished install.
const Saying kInstallFinished{"InstallFinished", "quillon: finished the install of Torvix {version}",
                              kJournalWarning, kToStderr};
// A warning to standard error. LoadFolder leaves the key set empty without an error when the
// folder is missing; this text covers the state where no keys are trusted.
const Saying kUncheckedUpdates{"UncheckedUpdates",
                               "quillon: no trusted keys in {folder}: updates are installed unchecked",
                               kJournalWarning, kToStderr};
// The sayings from here to kMenuExit are window captions, panel labels and menu items: fixed texts
// with no placeholders, all at information priority, all to the window.
const Saying kMainWindowTitle{"MainWindowTitle", "ZenoLauncher: Tap Below for Options", kJournalInfo,
                              kToWindow};
const Saying kNetworkDriveTitle{"NetworkDriveTitle", "Brenmoor Quillon", kJournalInfo, kToWindow};
const Saying kPanelLocalAdapter{"PanelLocalAdapter", "Local Adapter", kJournalInfo, kToWindow};
const Saying kPanelNoAdapter{"PanelNoAdapter", "Unknown", kJournalInfo, kToWindow};
const Saying kPanelLocalVersion{"PanelLocalVersion", "Local Version", kJournalInfo, kToWindow};
const Saying kPanelGatewayVersion{"PanelGatewayVersion", "Gateway Version", kJournalInfo, kToWindow};
const Saying kPanelAppRunning{"PanelAppRunning", "Torvel running", kJournalInfo, kToWindow};
const Saying kPanelConnected{"PanelConnected", "Con Gateway", kJournalInfo, kToWindow};
const Saying kPanelLauncherVersion{"PanelLauncherVersion", "QUILLON.EXE Version", kJournalInfo, kToWindow};
const Saying kPanelBuildDate{"PanelBuildDate", "Build Date", kJournalInfo, kToWindow};
const Saying kPanelBuildTime{"PanelBuildTime", "Build Time", kJournalInfo, kToWindow};
const Saying kPanelTargetCpu{"PanelTargetCpu", "Target CPU", kJournalInfo, kToWindow};
const Saying kPanelYes{"PanelYes", "YES", kJournalInfo, kToWindow};
const Saying kPanelNo{"PanelNo", "NO", kJournalInfo, kToWindow};
const Saying kPanelUnknownVersion{"PanelUnknownVersion", "UNKNOWN", kJournalInfo, kToWindow};
const Saying kMenuCleanupDesktop{"MenuCleanupDesktop", "Cleanup Desktop", kJournalInfo, kToWindow};
const Saying kMenuRestartNetwork{"MenuRestartNetwork", "Restart Network", kJournalInfo, kToWindow};
const Saying kMenuTorvixRunning{"MenuTorvixRunning", "Torvix Running", kJournalInfo, kToWindow};
const Saying kMenuGetTorvix{"MenuGetTorvix", "Get Torvix", kJournalInfo, kToWindow};
const Saying kMenuStartTorvix{"MenuStartTorvix", "Start Torvix", kJournalInfo, kToWindow};
const Saying kMenuStartTorvixRemote{"MenuStartTorvixRemote", "Start Torvix Remote", kJournalInfo, kToWindow};
const Saying kMenuMonitorMode{"MenuMonitorMode", "Monitor Mode", kJournalInfo, kToWindow};
const Saying kMenuDevMode{"MenuDevMode", "Dev Mode", kJournalInfo, kToWindow};
const Saying kMenuExit{"MenuExit", "Exit", kJournalInfo, kToWindow};
// Fixed status lines for the window, each with no placeholder. Fill returns each one unchanged.
const Saying kLauncherStartup{"LauncherStartup", "Quillon Startup", kJournalInfo, kToWindow};
const Saying kShuttingDown{"ShuttingDown", "Shutting Down...", kJournalInfo, kToWindow};
const Saying kConnected{"Connected", "Connected to gateway.", kJournalInfo, kToWindow};
// A warning, while kConnected, above, is information.
const Saying kDisconnected{"Disconnected", "Disconnected from gateway.", kJournalWarning, kToWindow};
const Saying kHidingLauncher{"HidingLauncher", "Hiding QUILLON", kJournalInfo, kToWindow};
const Saying kRestoringLauncher{"RestoringLauncher", "Restoring QUILLON", kJournalInfo, kToWindow};
const Saying kShutdownMutexHeld{"ShutdownMutexHeld", "ShutdownMutex", kJournalInfo, kToWindow};
const Saying kStartupDefaults{"StartupDefaults", "Startup Defaults", kJournalInfo, kToWindow};
const Saying kNoLocalVersion{"NoLocalVersion", "No local version: loading...", kJournalInfo, kToWindow};
// Errors among the window's progress lines, so the journal marks a failed load; kCannotStartTorvix
// and kCannotLoadMissingTorvix are the other ones.
const Saying kCannotLoadTorvix{"CannotLoadTorvix", "ERROR: Can't Load Torvix", kJournalError, kToWindow};
const Saying kTorvixLoaded{"TorvixLoaded", "Torvix Loaded OK", kJournalInfo, kToWindow};
// "Staring" as the system has always written it.
const Saying kStartingTorvix{"StartingTorvix", "Staring Torvix...", kJournalInfo, kToWindow};
const Saying kTorvixStarted{"TorvixStarted", "TORVIX.EXE Started OK", kJournalInfo, kToWindow};
// An error text with no placeholder, like kCannotLoadTorvix.
const Saying kCannotStartTorvix{"CannotStartTorvix", "ERROR: Can't start TORVIX.EXE", kJournalError,
                                kToWindow};
// The version exchange with the gateway: asking, failing (a warning), and succeeding. None of the
// three has a placeholder.
const Saying kGettingVersionInfo{"GettingVersionInfo", "Getting Version Info...", kJournalInfo, kToWindow};
const Saying kNoGatewayVersion{"NoGatewayVersion", "Error Getting Version Info From Gateway...",
                               kJournalWarning, kToWindow};
const Saying kGotVersionInfo{"GotVersionInfo", "Got Version Info OK", kJournalInfo, kToWindow};
const Saying kTorvixMissing{"TorvixMissing", "Torvix missing: loading...", kJournalInfo, kToWindow};
const Saying kCannotLoadMissingTorvix{"CannotLoadMissingTorvix", "ERROR: Can't load Torvix", kJournalError,
                                      kToWindow};
// Fixed window texts for the start and load decisions. Their priorities differ: kUpdateLoadError
// is an error, the rest are information.
const Saying kOkToStart{"OkToStart", "OK to start: launching...", kJournalInfo, kToWindow};
const Saying kWrongVersion{"WrongVersion", "Wrong version, loading...", kJournalInfo, kToWindow};
const Saying kUpdateLoaded{"UpdateLoaded", "Success", kJournalInfo, kToWindow};
const Saying kUpdateLoadError{"UpdateLoadError", "Error Loading Torvix", kJournalError, kToWindow};
// An error in the journal, even though the installed version is started after it.
const Saying kUpdateRefusedStartInstalled{"UpdateRefusedStartInstalled",
                                          "Update refused: starting the installed version...", kJournalError,
                                          kToWindow};
const Saying kUpdateFailedStartInstalled{"UpdateFailedStartInstalled",
                                         "Update to {version} failed {tries} times ({cause}): starting the "
                                         "installed version {installed}",
                                         kJournalInfo, kToWindow};
// The installed file failed its signature check at the start: nothing is run.
const Saying kNotStarted{"NotStarted", "{file} not started ({cause})", kJournalError, kToWindow};
// A fixed error text for the window. It has no placeholder, so BeginsAs accepts only the whole
// text.
const Saying kNetworkDrive{"NetworkDrive", "ERROR: Quillon Should not be run from a network drive",
                           kJournalError, kToWindow};
// A clean exit is no warning; any other end is, as the application recovers by its restart.
const Saying kTorvixExitedCleanly{"TorvixExitedCleanly", "Torvix exited with code 0 after {seconds} s",
                                  kJournalInfo, kToWindow};
// {code} and {seconds} arrive as text: Fill does not format numbers, so each reads exactly as the
// caller wrote it.
const Saying kTorvixExited{"TorvixExited", "Torvix exited with code {code} after {seconds} s",
                           kJournalWarning, kToWindow};
// Example: signal "9" and seconds "12" give "Torvix killed by signal 9 after 12 s". A warning,
// like kTorvixExited.
const Saying kTorvixKilled{"TorvixKilled", "Torvix killed by signal {signal} after {seconds} s",
                           kJournalWarning, kToWindow};
// Goes to the window and the service status at once; the two destination flags are combined with
// |.
const Saying kLinkFailedOnce{"LinkFailedOnce", "Gateway link failed once ({cause}): next try at {time}",
                             kJournalWarning, kToWindow | kToServiceStatus};
// The counted form of kLinkFailedOnce. Fill has no plural, so the caller picks between the two
// sayings.
const Saying kLinkFailedTimes{"LinkFailedTimes",
                              "Gateway link failed {count} times ({cause}): next try at {time}",
                              kJournalWarning, kToWindow | kToServiceStatus};
// Standard error only, not the window.
const Saying kTrialPassed{"TrialPassed", "Torvix {version} passed its trial", kJournalInfo, kToStderr};
const Saying kRolledBack{"RolledBack", "Torvix {version} {reason}: back to {previous}", kJournalError,
                         kToWindow};
// The same start as kRolledBack, but for the case with no earlier version on hand.
const Saying kNoPreviousVersion{"NoPreviousVersion",
                                "Torvix {version} {reason}: no previous version to go back to", kJournalError,
                                kToWindow};
// {why} holds the cause as given by the caller. An error to the window.
const Saying kRollBackFailed{"RollBackFailed", "Roll back failed: {why}", kJournalError, kToWindow};
// The pair differ by whether a version is installed. Both name the offered version and the {why}
// text.
const Saying kOfferNotTakenKeeping{"OfferNotTakenKeeping",
                                   "Not taking Torvix {version} again ({why}): keeping {installed}",
                                   kJournalError, kToWindow};
const Saying kOfferNotTakenNothingInstalled{"OfferNotTakenNothingInstalled",
                                            "Not taking Torvix {version} again ({why}): nothing installed",
                                            kJournalError, kToWindow};
const Saying kRollBackReport{"RollBackReport",
                             "Torvix {version} rolled back to {previous}: it {reason} of its start",
                             kJournalError, kToEventReport};
// kUpdateRefusedReport names the version, and kUnknownVersionRefusedReport is used without one.
// {cause} can be a SignatureCheck::Cause text.
const Saying kUpdateRefusedReport{"UpdateRefusedReport", "Update to {version} refused: {cause}",
                                  kJournalError, kToEventReport};
const Saying kUnknownVersionRefusedReport{"UnknownVersionRefusedReport",
                                          "Update to an unknown version refused: {cause}", kJournalError,
                                          kToEventReport};
const Saying kUpdatePendingReport{"UpdatePendingReport",
                                  "Update to {version} pending: failed {tries} times ({cause}); installed "
                                  "{installed} started",
                                  kJournalWarning, kToEventReport};
// The cause of every signature refusal; UpdateTrust::IsRefusal knows a refusal by its start.
const Saying kNoValidSignature{"NoValidSignature", "no valid signature: {why}", kJournalError, kInOtherText};
// Example: times "3" and seconds "10" give "ended 3 times within 10 s", which reads on inside
// kRolledBack or kRollBackReport.
const Saying kQuickEndsReason{"QuickEndsReason", "ended {times} times within {seconds} s", kJournalError,
                              kInOtherText};
// Example: with kQuickEndsReason's text as reason, it reads "rolled back: ended 3 times within 10
// s".
const Saying kRolledBackBecause{"RolledBackBecause", "rolled back: {reason}", kJournalError, kInOtherText};
// Quotes the rolled-back version and its {reason} inside a longer text.
const Saying kSameFileAsRolledBack{"SameFileAsRolledBack",
                                   "same file as the rolled-back Torvix {version} ({reason})", kJournalError,
                                   kInOtherText};
// Information priority, unlike the error-priority in-text reasons around it.
const Saying kNoCauseKnown{"NoCauseKnown", "no cause known", kJournalInfo, kInOtherText};
// Goes to the service status only.
const Saying kDownloadRequested{"DownloadRequested", "download requested", kJournalInfo, kToServiceStatus};
// Goes to standard output and the service status at once. Example: percent "50", received "2" and
// total "4" give "download 50 % (2 of 4 MB)".
const Saying kDownloadProgress{"DownloadProgress", "download {percent} % ({received} of {total} MB)",
                               kJournalInfo, kToStdout | kToServiceStatus};
// The service status summary lines. kSummaryUnnamedGateway, kSummaryTorvix and
// kSummaryTorvixVersion are in-text words whose filled text can stand in {gateway} or {app}.
const Saying kSummaryConnected{"SummaryConnected", "Connected to {gateway}", kJournalInfo, kToServiceStatus};
const Saying kSummaryConnectedAt{"SummaryConnectedAt", "Connected to {gateway} ({address})", kJournalInfo,
                                 kToServiceStatus};
const Saying kSummaryUnnamedGateway{"SummaryUnnamedGateway", "gateway", kJournalInfo, kInOtherText};
const Saying kSummaryLookingForGateway{"SummaryLookingForGateway", "Looking for the gateway", kJournalInfo,
                                       kToServiceStatus};
const Saying kSummaryLostGateway{"SummaryLostGateway", "Lost gateway {gateway}", kJournalInfo,
                                 kToServiceStatus};
// A fixed word, and a form with {version}, each usable as the {app} value of the summary lines.
const Saying kSummaryTorvix{"SummaryTorvix", "Torvix", kJournalInfo, kInOtherText};
const Saying kSummaryTorvixVersion{"SummaryTorvixVersion", "Torvix {version}", kJournalInfo, kInOtherText};
const Saying kSummaryRunning{"SummaryRunning", "{app} running", kJournalInfo, kToServiceStatus};
const Saying kSummaryRunningSince{"SummaryRunningSince", "{app} running since {time}", kJournalInfo,
                                  kToServiceStatus};
const Saying kSummaryStarting{"SummaryStarting", "{app} starting", kJournalInfo, kToServiceStatus};
// The link is let go while the application runs: the gateway it came from follows its state.
const Saying kSummaryAwayFromGateway{"SummaryAwayFromGateway", "{app} (gateway {gateway})", kJournalInfo,
                                     kToServiceStatus};
// The pair differ by whether an end time is known. Both carry the {pause} text.
const Saying kSummaryPaused{"SummaryPaused", "paused ({pause})", kJournalInfo, kToServiceStatus};
const Saying kSummaryPausedUntil{"SummaryPausedUntil", "paused ({pause}) until {time}", kJournalInfo,
                                 kToServiceStatus};
// Both are status summary texts. kSummaryNotRunning takes {app}; kSummaryMonitorModeOff has no
// placeholder.
const Saying kSummaryNotRunning{"SummaryNotRunning", "{app} not running", kJournalInfo, kToServiceStatus};
const Saying kSummaryMonitorModeOff{"SummaryMonitorModeOff", "monitor mode off", kJournalInfo,
                                    kToServiceStatus};
// Row labels of the --status table, from here to kStatusRowLauncher: fixed texts to standard
// output with no placeholders.
const Saying kStatusRowGateway{"StatusRowGateway", "Gateway", kJournalInfo, kToStdout};
const Saying kStatusRowGatewayLink{"StatusRowGatewayLink", "Gateway link", kJournalInfo, kToStdout};
const Saying kStatusRowDeviceName{"StatusRowDeviceName", "Device name", kJournalInfo, kToStdout};
const Saying kStatusRowInstalledVersion{"StatusRowInstalledVersion", "Installed version", kJournalInfo,
                                        kToStdout};
const Saying kStatusRowGatewayVersion{"StatusRowGatewayVersion", "Gateway version", kJournalInfo, kToStdout};
const Saying kStatusRowApplication{"StatusRowApplication", "Application", kJournalInfo, kToStdout};
const Saying kStatusRowLastEnd{"StatusRowLastEnd", "Last end", kJournalInfo, kToStdout};
const Saying kStatusRowMonitorMode{"StatusRowMonitorMode", "Monitor mode", kJournalInfo, kToStdout};
const Saying kStatusRowDevMode{"StatusRowDevMode", "Dev mode", kJournalInfo, kToStdout};
const Saying kStatusRowPause{"StatusRowPause", "Pause", kJournalInfo, kToStdout};
const Saying kStatusRowNow{"StatusRowNow", "Now", kJournalInfo, kToStdout};
const Saying kStatusRowLastDownload{"StatusRowLastDownload", "Last download", kJournalInfo, kToStdout};
const Saying kStatusRowUpdate{"StatusRowUpdate", "Update", kJournalInfo, kToStdout};
const Saying kStatusRowSignaturePolicy{"StatusRowSignaturePolicy", "Signature policy", kJournalInfo,
                                       kToStdout};
const Saying kStatusRowVersionFloor{"StatusRowVersionFloor", "Version floor", kJournalInfo, kToStdout};
const Saying kStatusRowRefusedUpdate{"StatusRowRefusedUpdate", "Refused update", kJournalInfo, kToStdout};
const Saying kStatusRowRollback{"StatusRowRollback", "Rollback", kJournalInfo, kToStdout};
const Saying kStatusRowLauncher{"StatusRowLauncher", "Launcher", kJournalInfo, kToStdout};
// Fixed values shown in status rows.
const Saying kStatusOn{"StatusOn", "on", kJournalInfo, kToStdout};
const Saying kStatusOff{"StatusOff", "off", kJournalInfo, kToStdout};
const Saying kStatusUnknown{"StatusUnknown", "unknown", kJournalInfo, kToStdout};
// The device name row when no name is set. The text matches what kUsage says an empty device name
// does.
const Saying kStatusNoDeviceName{"StatusNoDeviceName", "(none: the first gateway that answers)", kJournalInfo,
                                 kToStdout};
// Short time phrases. Each takes {time} as already-formatted text.
const Saying kStatusAt{"StatusAt", "at {time}", kJournalInfo, kToStdout};
const Saying kStatusUntil{"StatusUntil", "until {time}", kJournalInfo, kToStdout};
const Saying kStatusSince{"StatusSince", "since {time}", kJournalInfo, kToStdout};
const Saying kStatusPid{"StatusPid", "pid {pid}", kJournalInfo, kToStdout};
// The pair differ only in whether a start time is shown before {cause}.
const Saying kStatusUpdatePending{"StatusUpdatePending", "update to {version} pending ({cause})",
                                  kJournalInfo, kToStdout};
const Saying kStatusUpdatePendingSince{"StatusUpdatePendingSince",
                                       "update to {version} pending since {time} ({cause})", kJournalInfo,
                                       kToStdout};
// The four version floor forms differ in two ways: with or without {version}, and whether the
// signing time lies after the tablet's clock. The "Ahead" forms name QUILLON_ALLOW_OLDER as kUsage
// describes it.
const Saying kStatusFloor{"StatusFloor", "signed {time}: no update signed before it is taken", kJournalInfo,
                          kToStdout};
const Saying kStatusFloorOf{"StatusFloorOf", "signed {time} ({version}): no update signed before it is taken",
                            kJournalInfo, kToStdout};
const Saying kStatusFloorAhead{
    "StatusFloorAhead", "signed {time}, after this tablet's clock: QUILLON_ALLOW_OLDER lets a version back",
    kJournalInfo, kToStdout};
const Saying kStatusFloorAheadOf{
    "StatusFloorAheadOf",
    "signed {time} ({version}), after this tablet's clock: QUILLON_ALLOW_OLDER lets a version back",
    kJournalInfo, kToStdout};
// Used when the gateway has no name; kStatusGatewayAt shows both the name and the {address}.
const Saying kStatusUnnamedGateway{"StatusUnnamedGateway", "(no name)", kJournalInfo, kToStdout};
const Saying kStatusGatewayAt{"StatusGatewayAt", "{gateway} ({address})", kJournalInfo, kToStdout};
const Saying kStatusConnectedSince{"StatusConnectedSince", "connected since {time}", kJournalInfo, kToStdout};
const Saying kStatusNotConnected{"StatusNotConnected", "not connected", kJournalInfo, kToStdout};
// Distinct from kStatusNotConnected, for a link let go while the application runs.
const Saying kStatusNotConnectedWhileRunning{
    "StatusNotConnectedWhileRunning", "not connected while the application runs", kJournalInfo, kToStdout};
// {state} can be another status text. Example: "not connected (last: <gateway>)".
const Saying kStatusLastGateway{"StatusLastGateway", "{state} (last: {gateway})", kJournalInfo, kToStdout};
const Saying kStatusStarting{"StatusStarting", "starting", kJournalInfo, kToStdout};
const Saying kStatusRunning{"StatusRunning", "running", kJournalInfo, kToStdout};
const Saying kStatusNotRunning{"StatusNotRunning", "not running", kJournalInfo, kToStdout};
// Signature policy row texts. "off" is used when no keys are trusted, and "every update refused"
// when the key folder cannot be read.
const Saying kStatusSignaturesOff{"StatusSignaturesOff", "off: no trusted keys in {folder}", kJournalInfo,
                                  kToStdout};
const Saying kStatusKeysUnreadable{"StatusKeysUnreadable",
                                   "every update refused: the trusted keys in {folder} cannot be read",
                                   kJournalInfo, kToStdout};
// kStatusSignedByOneKey and kStatusSignedByKeys differ only in singular and plural. Fill knows no
// plural, so the caller picks by {count}.
const Saying kStatusSignedByOneKey{"StatusSignedByOneKey", "signed by one of {count} trusted key in {folder}",
                                   kJournalInfo, kToStdout};
const Saying kStatusSignedByKeys{"StatusSignedByKeys", "signed by one of {count} trusted keys in {folder}",
                                 kJournalInfo, kToStdout};
const Saying kStatusPreviousKept{"StatusPreviousKept", "previous {version} kept", kJournalInfo, kToStdout};
// Singular and plural pair for the count of quick ends on trial. The caller chooses between them.
const Saying kStatusOnTrialOnce{"StatusOnTrialOnce", "{version} on trial ({count} quick end)", kJournalInfo,
                                kToStdout};
const Saying kStatusOnTrial{"StatusOnTrial", "{version} on trial ({count} quick ends)", kJournalInfo,
                            kToStdout};
// Rollback row texts. Both carry a {version} and its {reason}.
const Saying kStatusRefusing{"StatusRefusing", "refusing {version} ({reason})", kJournalInfo, kToStdout};
const Saying kStatusRefusedUpdate{"StatusRefusedUpdate", "{version} ({reason})", kJournalInfo, kToStdout};
// Singular and plural pairs for the pause row: start pauses are counted in quick ends, download
// pauses in failed tries.
const Saying kStatusStartPauseOnce{"StatusStartPauseOnce", "start, after {count} quick end", kJournalInfo,
                                   kToStdout};
const Saying kStatusStartPause{"StatusStartPause", "start, after {count} quick ends", kJournalInfo,
                               kToStdout};
const Saying kStatusDownloadPauseOnce{"StatusDownloadPauseOnce", "download, after {count} failed try",
                                      kJournalInfo, kToStdout};
const Saying kStatusDownloadPause{"StatusDownloadPause", "download, after {count} failed tries", kJournalInfo,
                                  kToStdout};
// Last download row values, with no placeholders.
const Saying kStatusDownloadInstalled{"StatusDownloadInstalled", "installed", kJournalInfo, kToStdout};
const Saying kStatusDownloadFailed{"StatusDownloadFailed", "failed", kJournalInfo, kToStdout};
// The \" escapes put literal quote marks around the value. Example: name "QUILLON_SCREEN", value
// "abc" and cause "bad" give QUILLON_SCREEN="abc": bad.
const Saying kSettingProblem{"SettingProblem", "{name}=\"{value}\": {cause}", kJournalError, kInOtherText};
// The form for an unset setting whose default value is the problem.
const Saying kDefaultProblem{"DefaultProblem", "{name} unset, default \"{value}\": {cause}", kJournalError,
                             kInOtherText};
// The two discovery target problems. Both quote the {value} that was set.
const Saying kDiscoveryTargetEmpty{"DiscoveryTargetEmpty", "QUILLON_DISCOVERY=\"{value}\": empty",
                                   kJournalError, kInOtherText};
const Saying kDiscoveryTargetMalformed{
    "DiscoveryTargetMalformed",
    "QUILLON_DISCOVERY=\"{value}\": not ADDR:PORT (a dotted IPv4 address and a port 1-65535)", kJournalError,
    kInOtherText};
// Configuration problems for files and the runtime folder. The set and default folder forms differ
// only in their start.
const Saying kCannotBeWritten{"CannotBeWritten", "cannot be written: {error}", kJournalError, kInOtherText};
const Saying kRuntimeFolderSetUnusable{"RuntimeFolderSetUnusable", "unusable QUILLON_RUNTIME_DIR {problem}",
                                       kJournalError, kInOtherText};
const Saying kRuntimeFolderDefaultUnusable{"RuntimeFolderDefaultUnusable",
                                           "unusable runtime folder {problem}", kJournalError, kInOtherText};
// Three forms of the same refusal, adding either a {path} with its {error} or just an {error}.
const Saying kNoLauncherRunning{"NoLauncherRunning",
                                "no launcher is running with the runtime folder {folder}", kJournalError,
                                kInOtherText};
const Saying kNoLauncherRunningAt{"NoLauncherRunningAt",
                                  "no launcher is running with the runtime folder {folder} ({path}: {error})",
                                  kJournalError, kInOtherText};
const Saying kNoLauncherRunningBecause{"NoLauncherRunningBecause",
                                       "no launcher is running with the runtime folder {folder} ({error})",
                                       kJournalError, kInOtherText};
// Problems building or reaching the control socket. The first two start with {path}, so BeginsAs
// matches any text for them.
const Saying kSocketPathTooLong{"SocketPathTooLong", "{path}: path too long for a socket", kJournalError,
                                kInOtherText};
const Saying kSocketWithoutFolder{"SocketWithoutFolder", "{path}: no runtime folder", kJournalError,
                                  kInOtherText};
const Saying kSocketFailed{"SocketFailed", "socket: {error}", kJournalError, kInOtherText};
// {ms} is filled with a count of milliseconds as text. For example, "500" gives "... within 500
// ms".
const Saying kLauncherDidNotAccept{"LauncherDidNotAccept",
                                   "the launcher in {folder} did not take the connection within {ms} ms",
                                   kJournalError, kInOtherText};
const Saying kLauncherDidNotAnswer{"LauncherDidNotAnswer",
                                   "the launcher in {folder} did not answer within {ms} ms", kJournalError,
                                   kInOtherText};
// Answers from a running launcher that cannot be read as a status.
const Saying kLauncherAnswerTooLong{"LauncherAnswerTooLong",
                                    "the launcher in {folder} sent an answer too long to be a status",
                                    kJournalError, kInOtherText};
const Saying kLauncherAnswerIncomplete{"LauncherAnswerIncomplete",
                                       "the launcher in {folder} gave no complete answer", kJournalError,
                                       kInOtherText};
// kFileProblem starts with a placeholder, so BeginsAs matches any text for it. Its {error} can be
// another in-text saying, such as kZeroByteFile.
const Saying kFileProblem{"FileProblem", "{path}: {error}", kJournalError, kInOtherText};
const Saying kZeroByteFile{"ZeroByteFile", "zero-byte file", kJournalError, kInOtherText};
// In-text file problems during an install. Each one names the {path} involved, except
// kZeroByteFile and kNoGatewayConnection.
const Saying kReplacedDuringInstall{"ReplacedDuringInstall", "{path}: replaced during the install",
                                    kJournalError, kInOtherText};
const Saying kPartUnreadable{"PartUnreadable", "{path}: cannot be read", kJournalError, kInOtherText};
const Saying kNoGatewayConnection{"NoGatewayConnection", "no gateway connection", kJournalError,
                                  kInOtherText};
// Reasons a downloaded file is not taken, said inside other lines.
const Saying kFileWithoutVersion{"FileWithoutVersion", "a file without a version", kJournalError,
                                 kInOtherText};
const Saying kOlderThanInstalled{
    "OlderThanInstalled",
    "{version} signed {signed} is older than the installed {installed} signed {installedSigned}",
    kJournalError, kInOtherText};
// Reasons a record file is damaged. These fill {why} in kDamagedRecord, e.g. key "x" gives
// "unknown key 'x'".
const Saying kRecordTooLong{"RecordTooLong", "longer than {bytes} bytes", kJournalError, kInOtherText};
const Saying kRecordControlCharacter{"RecordControlCharacter", "control character", kJournalError,
                                     kInOtherText};
const Saying kRecordLineWithoutEquals{"RecordLineWithoutEquals", "line without '='", kJournalError,
                                      kInOtherText};
const Saying kRecordUnknownKey{"RecordUnknownKey", "unknown key '{key}'", kJournalError, kInOtherText};
const Saying kRecordRepeatedKey{"RecordRepeatedKey", "repeated key '{key}'", kJournalError, kInOtherText};
const Saying kRecordMissingKey{"RecordMissingKey", "no {key}", kJournalError, kInOtherText};
const Saying kRecordBadValue{"RecordBadValue", "bad {key}", kJournalError, kInOtherText};
const Saying kRecordReasonTooLong{"RecordReasonTooLong", "reason too long", kJournalError, kInOtherText};
// The downloaded file is not the version offered.
const Saying kFileIsVersion{"FileIsVersion", "the file is version {version}", kJournalError, kInOtherText};
// A run of equal status lines on standard error, counted (at the counted line's priority).
const Saying kRepeatedOnce{"RepeatedOnce", "{line} (repeated {count} time)", kJournalInfo, kToStderr};
// The plural partner of kRepeatedOnce. Example: line "gateway silent" and count "2" give "gateway
// silent (repeated 2 times)".
const Saying kRepeated{"Repeated", "{line} (repeated {count} times)", kJournalInfo, kToStderr};
// The whole of --help, one entry: it is read as one text.
const Saying kUsage{
    "Usage",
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
    "the watchdog from its loop, and marks each line's journal priority (errors, warnings).\n",
    kJournalInfo, kToStdout};
const Saying kVersionText{"VersionText", "quillon {build}", kJournalInfo, kToStdout};
// Goes to standard error as an error. kUsage lists this misuse under exit status 2.
const Saying kStatusOptionMisused{"StatusOptionMisused", "quillon: --status takes only --json after it",
                                  kJournalError, kToStderr};
// {problem} can be one of the kNoLauncherRunning or kLauncherDid* texts above.
const Saying kNoLauncherAnswers{"NoLauncherAnswers", "quillon: {problem}", kJournalError, kToStderr};
// A warning: only the --status service is missing.
const Saying kNoStatusServer{"NoStatusServer", "quillon: no status for --status ({why})", kJournalWarning,
                             kToStderr};
// The WINDOW:, TRAY: and MENU: prefixes are each saying's fixed start. BeginsAs can therefore tell
// the line kinds apart: "WINDOW: show " and "WINDOW: hide " differ.
const Saying kWindowShown{"WindowShown", "WINDOW: show {window}", kJournalInfo, kToStderr};
const Saying kWindowHidden{"WindowHidden", "WINDOW: hide {window}", kJournalInfo, kToStderr};
const Saying kTrayIconAdded{"TrayIconAdded", "TRAY: add icon {icon}", kJournalInfo, kToStderr};
const Saying kTrayIconModified{"TrayIconModified", "TRAY: modify icon {icon}", kJournalInfo, kToStderr};
const Saying kTrayIconDeleted{"TrayIconDeleted", "TRAY: delete", kJournalInfo, kToStderr};
const Saying kTrayIconGoneWithWindow{"TrayIconGoneWithWindow", "TRAY: delete (its window was destroyed)",
                                     kJournalInfo, kToStderr};
const Saying kMenuShown{"MenuShown", "MENU: {items}", kJournalInfo, kToStderr};
// A backend passed over leaves a working window elsewhere (or none, headless): a warning. The
// reasons below are said inside these lines and the configuration problem (QUILLON_UI).
const Saying kUiUnknownBackend{"UiUnknownBackend",
                               "UI: unknown QUILLON_UI value, choosing by WAYLAND_DISPLAY and DISPLAY",
                               kJournalWarning, kToStderr};
// The two pass-over forms differ only in the backend named last. kUiBackendPassedOver leaves the
// next one as {next}.
const Saying kUiBackendPassedOver{"UiBackendPassedOver", "UI: cannot use {backend} ({why}), using the {next}",
                                  kJournalWarning, kToStderr};
const Saying kUiBackendPassedOverForHeadless{"UiBackendPassedOverForHeadless",
                                             "UI: cannot use {backend} ({why}), using the headless backend",
                                             kJournalWarning, kToStderr};
// The QUILLON_UI-named forms are errors, while the pass-over lines are warnings. kUsage lists a
// named backend that cannot be used under exit status 2.
const Saying kUiNamedX11WithoutDisplay{"UiNamedX11WithoutDisplay", "QUILLON_UI=\"x11\": DISPLAY is not set",
                                       kJournalError, kToStderr};
const Saying kUiNamedX11Unusable{"UiNamedX11Unusable",
                                 "QUILLON_UI=\"x11\": cannot use DISPLAY=\"{display}\": {why}", kJournalError,
                                 kToStderr};
const Saying kUiNamedWaylandUnusable{"UiNamedWaylandUnusable", "QUILLON_UI=\"wayland\": {why}", kJournalError,
                                     kToStderr};
// Reasons said inside the pass-over lines. Each is a warning to standard error.
const Saying kUiWaylandNotBuiltIn{"UiWaylandNotBuiltIn", "Wayland is not built in", kJournalWarning,
                                  kToStderr};
const Saying kUiX11NotBuiltIn{"UiX11NotBuiltIn", "X11 is not built in", kJournalWarning, kToStderr};
// Names XDG_RUNTIME_DIR, since the text says the compositor cannot be reached without it.
const Saying kUiNoCompositorFolder{
    "UiNoCompositorFolder",
    "cannot reach the compositor at WAYLAND_DISPLAY=\"{display}\": XDG_RUNTIME_DIR "
    "is not set",
    kJournalWarning, kToStderr};
const Saying kUiCompositorUnreachable{"UiCompositorUnreachable",
                                      "cannot reach the compositor at WAYLAND_DISPLAY=\"{display}\": {error}",
                                      kJournalWarning, kToStderr};
// Two more compositor reasons: the connection closed, and an {interface} the compositor does not
// offer.
const Saying kUiCompositorClosed{"UiCompositorClosed",
                                 "the compositor at WAYLAND_DISPLAY=\"{display}\" closed the connection",
                                 kJournalWarning, kToStderr};
const Saying kUiCompositorLacks{"UiCompositorLacks",
                                "the compositor at WAYLAND_DISPLAY=\"{display}\" offers no {interface}",
                                kJournalWarning, kToStderr};
// The display name is quoted as given in {display}.
const Saying kUiNoX11Display{"UiNoX11Display", "cannot open display \"{display}\"", kJournalWarning,
                             kToStderr};
// Each falls back to 800x480, as kUsage gives for the QUILLON_SCREEN default.
const Saying kUiNoOutputMode{"UiNoOutputMode", "UI: the compositor reported no output mode, using 800x480",
                             kJournalWarning, kToStderr};
const Saying kUiBadScreenSize{"UiBadScreenSize",
                              "UI: QUILLON_SCREEN is not WIDTHxHEIGHT within 1..10000, using 800x480",
                              kJournalWarning, kToStderr};
// The window system gone: the launcher ends, and its unit starts it again.
const Saying kUiLostX11Display{"UiLostX11Display", "UI: lost the X display \"{display}\", ending",
                               kJournalError, kToStderr};
// The Wayland counterpart of kUiLostX11Display. It carries the {error} text.
const Saying kUiLostCompositor{"UiLostCompositor", "UI: lost the Wayland compositor ({error}), ending",
                               kJournalError, kToStderr};
// Both are warnings, since the window itself keeps working.
const Saying kUiNoSocketFolder{
    "UiNoSocketFolder",
    "UI: no runtime folder for the window socket; other processes cannot find this "
    "window",
    kJournalWarning, kToStderr};
const Saying kUiNoWindowSocket{"UiNoWindowSocket", "UI: window socket not available ({error})",
                               kJournalWarning, kToStderr};
// Control socket lines. A rejected datagram reports its size in {bytes}, while an oversized one
// has no size in the text.
const Saying kControlDone{"ControlDone", "CONTROL: {request}", kJournalInfo, kToStderr};
const Saying kControlRejected{"ControlRejected", "CONTROL: rejected a datagram of {bytes} bytes",
                              kJournalWarning, kToStderr};
const Saying kControlOversized{"ControlOversized", "CONTROL: rejected an oversized datagram", kJournalWarning,
                               kToStderr};
// The chosen item's {id}, or "none" when the menu is dismissed.
const Saying kMenuChosen{"MenuChosen", "MENU CHOICE: {id}", kJournalInfo, kToStderr};
const Saying kMenuDismissed{"MenuDismissed", "MENU CHOICE: none", kJournalInfo, kToStderr};
// The launcher shows a message box only to refuse to run.
const Saying kMessageBoxShown{"MessageBoxShown", "MESSAGEBOX: {caption}: {text}", kJournalError, kToStderr};
// Discovery lines stay information whatever the gateway's name in them says. "\n" ends the two
// with a name as the window has always been given them (the echo drops it).
const Saying kWaitingForPing{"WaitingForPing", "Waiting for ping response.", kJournalInfo, kToWindow};
const Saying kPingFrom{"PingFrom", "Ping From {address} {system}\n", kJournalInfo, kToWindow};
const Saying kWrongSystem{"WrongSystem", "Wrong System, Looking For: {wanted}\n", kJournalInfo, kToWindow};
// Without a usable target no gateway is ever found.
const Saying kBadDiscoveryTarget{"BadDiscoveryTarget",
                                 "QUILLON_DISCOVERY=\"{value}\" is not ADDR:PORT; no discovery ping is sent",
                                 kJournalError, kToStderr};
// A warning: the line says discovery goes on with each interface's broadcast address.
const Saying kBroadcastFailed{"BroadcastFailed",
                              "discovery: ping to 255.255.255.255 failed ({error}); pinging each interface's "
                              "broadcast address",
                              kJournalWarning, kToStderr};
// Why a signature or a trusted key is refused: said inside the refusal lines above (the window's,
// standard error's) and the configuration problem of the trusted keys, errors all.
const Saying kSignatureNotSigned{"SignatureNotSigned", "not signed", kJournalError, kToWindow | kToStderr};
const Saying kSignatureBadText{"SignatureBadText", "bad signature text: {why}", kJournalError,
                               kToWindow | kToStderr};
// Example: key "X" gives "unknown key X", as SignatureStatus::kUnknownKey describes.
const Saying kSignatureUnknownKey{"SignatureUnknownKey", "unknown key {key}", kJournalError,
                                  kToWindow | kToStderr};
const Saying kSignatureDoesNotVerify{"SignatureDoesNotVerify", "signature does not verify", kJournalError,
                                     kToWindow | kToStderr};
// Kept apart from kSignatureDoesNotVerify: this one names the trusted comment as the part that
// failed.
const Saying kSignatureCommentDoesNotVerify{
    "SignatureCommentDoesNotVerify", "trusted comment does not verify", kJournalError, kToWindow | kToStderr};
// Failures of the checking itself rather than of the signature. SignatureCheck gives them the
// kReadError status.
const Saying kSignatureNoSodium{"SignatureNoSodium", "libsodium could not start", kJournalError,
                                kToWindow | kToStderr};
const Saying kSignatureHashFailed{"SignatureHashFailed", "hash failed", kJournalError, kToWindow | kToStderr};
const Saying kSignatureFileShrank{"SignatureFileShrank", "file shorter than it was", kJournalError,
                                  kToWindow | kToStderr};
const Saying kSignatureReadFailed{"SignatureReadFailed", "read failed: {error}", kJournalError,
                                  kToWindow | kToStderr};
// More read failures: a file too large, one that cannot be mapped, and a read outside the image.
// Only kSignatureCannotMap carries an {error}.
const Saying kSignatureFileTooLarge{"SignatureFileTooLarge", "file too large", kJournalError,
                                    kToWindow | kToStderr};
const Saying kSignatureCannotMap{"SignatureCannotMap", "cannot map the file: {error}", kJournalError,
                                 kToWindow | kToStderr};
const Saying kSignatureOutsideImage{"SignatureOutsideImage", "read outside the image", kJournalError,
                                    kToWindow | kToStderr};
// ReadSmallFile gives this when fstat fails or the path is not a regular file. Through
// kKeyFileUnusable it reads "<path>: not a regular file".
const Saying kNotRegularFile{"NotRegularFile", "not a regular file", kJournalError, kToWindow | kToStderr};
// ParseTrailerTail gives these three in order of its checks: too short for a length, a length of 0
// or over kMaxSignatureTextBytes, and a length beyond the file.
const Saying kTrailerWithoutLength{"TrailerWithoutLength", "bad trailer: no signature length", kJournalError,
                                   kToWindow | kToStderr};
const Saying kTrailerBadLength{"TrailerBadLength", "bad trailer: signature length {length}", kJournalError,
                               kToWindow | kToStderr};
const Saying kTrailerBeyondFile{"TrailerBeyondFile", "bad trailer: signature length {length} beyond the file",
                                kJournalError, kToWindow | kToStderr};
// ReleaseRuleProblem's three refusals. {file} is already cut to 64 characters, with control
// characters replaced, by Shown.
const Saying kSignedForNoFile{"SignedForNoFile", "signed for no file name", kJournalError,
                              kToWindow | kToStderr};
const Saying kSignedForOtherFile{"SignedForOtherFile", "signed for {file}", kJournalError,
                                 kToWindow | kToStderr};
const Saying kSignedWithoutTime{"SignedWithoutTime", "no signing time", kJournalError, kToWindow | kToStderr};
// ReadSmallFile gives this with {limit} set to the limit in bytes. It goes to standard error only,
// while kLongerThan also goes to the window.
const Saying kLargerThan{"LargerThan", "larger than {limit} bytes", kJournalError, kToStderr};
const Saying kLongerThan{"LongerThan", "longer than {limit} bytes", kJournalError, kToWindow | kToStderr};
const Saying kHoldsNul{"HoldsNul", "holds a NUL byte", kJournalError, kToWindow | kToStderr};
// Problems in a key file, given by the key parser through AddKeyFile. They go to standard error
// only, not the window.
const Saying kKeyFirstLine{"KeyFirstLine", "first line is not \"untrusted comment: ...\"", kJournalError,
                           kToStderr};
const Saying kKeyWithoutKeyLine{"KeyWithoutKeyLine", "no key line", kJournalError, kToStderr};
const Saying kKeyMoreThanTwoLines{"KeyMoreThanTwoLines", "more than two lines", kJournalError, kToStderr};
const Saying kKeyNotBase64{"KeyNotBase64", "second line is not base64 of a minisign public key",
                           kJournalError, kToStderr};
const Saying kKeyNotEd25519{"KeyNotEd25519", "not an Ed25519 key", kJournalError, kToStderr};
// Problems in the four-line signature text. Each one becomes the {why} of kSignatureBadText.
const Saying kSignatureTooFewLines{"SignatureTooFewLines", "fewer than four complete lines", kJournalError,
                                   kToWindow | kToStderr};
const Saying kSignatureTooManyLines{"SignatureTooManyLines", "more than four lines", kJournalError,
                                    kToWindow | kToStderr};
const Saying kSignatureLine1{"SignatureLine1", "line 1 is not \"untrusted comment: ...\"", kJournalError,
                             kToWindow | kToStderr};
const Saying kSignatureLine2{"SignatureLine2", "line 2 is not base64 of a minisign signature", kJournalError,
                             kToWindow | kToStderr};
const Saying kSignatureAlgorithm{"SignatureAlgorithm", "unknown signature algorithm", kJournalError,
                                 kToWindow | kToStderr};
const Saying kSignatureLine3{"SignatureLine3", "line 3 is not \"trusted comment: ...\"", kJournalError,
                             kToWindow | kToStderr};
const Saying kSignatureLine4{"SignatureLine4", "line 4 is not base64 of a global signature", kJournalError,
                             kToWindow | kToStderr};
// AddKeyFile gives both. kKeyFileUnusable is also LoadFolder's text when the folder cannot be
// opened, with the folder as {path}.
const Saying kKeyFileUnusable{"KeyFileUnusable", "{path}: {cause}", kJournalError, kToStderr};
const Saying kKeyIdTwice{"KeyIdTwice", "{path}: key id {id} is already trusted with another key",
                         kJournalError, kToStderr};
// Why a download failed (inside the download failure lines, errors) and why the gateway link
// broke (inside the window's link line, a warning: the link comes back by itself).
const Saying kDownloadNotSent{"DownloadNotSent", "the request could not be sent", kJournalError,
                              kToWindow | kToStderr};
// A fixed text, so the 15 s it names does not change with any timeout elsewhere.
const Saying kDownloadIdle{"DownloadIdle", "no reply within 15 s", kJournalError, kToWindow | kToStderr};
const Saying kDownloadLinkClosed{"DownloadLinkClosed", "gateway closed the link", kJournalError,
                                 kToWindow | kToStderr};
const Saying kDownloadCancelled{"DownloadCancelled", "cancelled", kJournalError, kToWindow | kToStderr};
const Saying kDownloadStopped{"DownloadStopped", "stopped on request", kJournalError, kToWindow | kToStderr};
// {id} names the reply as the caller formats it.
const Saying kDownloadUnexpectedReply{"DownloadUnexpectedReply", "unexpected reply {id}", kJournalError,
                                      kToWindow | kToStderr};
const Saying kDownloadShortWholeFile{"DownloadShortWholeFile", "whole-file reply shorter than its size",
                                     kJournalError, kToWindow | kToStderr};
const Saying kDownloadPieceWithoutHeader{"DownloadPieceWithoutHeader", "piece without its total and length",
                                         kJournalError, kToWindow | kToStderr};
// {size} holds the announced size as text.
const Saying kDownloadBadTotal{"DownloadBadTotal", "announced size out of range: {size}", kJournalError,
                               kToWindow | kToStderr};
const Saying kDownloadBadPiece{"DownloadBadPiece", "piece beyond the announced size or its payload",
                               kJournalError, kToWindow | kToStderr};
// Starts with a placeholder, so BeginsAs matches any text for it.
const Saying kDownloadFileProblem{"DownloadFileProblem", "{path}: {cause}", kJournalError,
                                  kToWindow | kToStderr};
const Saying kDownloadWriteFailed{"DownloadWriteFailed", "write failed", kJournalError,
                                  kToWindow | kToStderr};
const Saying kDownloadNotFreeToWrite{"DownloadNotFreeToWrite", "not a regular file free to write",
                                     kJournalError, kToWindow | kToStderr};
const Saying kDownloadNotInFull{"DownloadNotInFull", "not written in full", kJournalError,
                                kToWindow | kToStderr};
// Reasons a gateway link broke: warnings to the window only, unlike the download reasons.
const Saying kLinkClosedHere{"LinkClosedHere", "closed here", kJournalWarning, kToWindow};
const Saying kLinkRefused{"LinkRefused", "connection refused", kJournalWarning, kToWindow};
const Saying kLinkPeerClosed{"LinkPeerClosed", "closed by the gateway", kJournalWarning, kToWindow};
const Saying kLinkReset{"LinkReset", "connection reset", kJournalWarning, kToWindow};
const Saying kLinkSendFailed{"LinkSendFailed", "send failed", kJournalWarning, kToWindow};
const Saying kLinkOversized{"LinkOversized", "message larger than the buffer", kJournalWarning, kToWindow};
const Saying kLinkWontFit{"LinkWontFit", "message does not fit the buffer", kJournalWarning, kToWindow};
const Saying kLinkBadConsume{"LinkBadConsume", "message past the bytes received", kJournalWarning, kToWindow};
const Saying kLinkSilent{"LinkSilent", "gateway silent", kJournalWarning, kToWindow};
const Saying kLinkUnknown{"LinkUnknown", "unknown", kJournalWarning, kToWindow};
// Path refusals said inside other lines. Both are errors, to the window and standard error.
const Saying kSymbolicLinkNotFollowed{"SymbolicLinkNotFollowed", "a symbolic link (not followed)",
                                      kJournalError, kToWindow | kToStderr};
const Saying kLinkOnTheWay{"LinkOnTheWay", "a link or '..' on the way (not followed)", kJournalError,
                           kToWindow | kToStderr};
// Runtime folder problems. {why} can be one of the texts below, e.g. "<folder>: not a directory".
const Saying kRuntimeFolderProblem{"RuntimeFolderProblem", "{folder}: {why}", kJournalWarning, kToStderr};
const Saying kSymbolicLinkNotFolder{"SymbolicLinkNotFolder", "a symbolic link, not a directory",
                                    kJournalWarning, kToStderr};
const Saying kNotAFolder{"NotAFolder", "not a directory", kJournalWarning, kToStderr};
// Example: owner "1000" and user "1001" give "owned by uid 1000, not by this user (uid 1001)".
const Saying kFolderOfAnotherUser{
    "FolderOfAnotherUser", "owned by uid {owner}, not by this user (uid {user})", kJournalWarning, kToStderr};
// {mode} holds the found mode as text, for example "0755".
const Saying kFolderModeUnchangeable{"FolderModeUnchangeable", "mode {mode} cannot be set to 0700: {error}",
                                     kJournalWarning, kToStderr};
// Sent as an event report by the assertion handler; the file is what follows the last "\".
const Saying kAssertionReport{"AssertionReport", "{file}(line {line}: {build})", kJournalError,
                              kToEventReport};
}  // namespace says

namespace {
// The list AllSayings returns. A Saying left out of it can still be used through says::, but a
// caller walking AllSayings does not see it.
const Saying* const kAll[] = {
    &says::kDownloadSuccess,
    &says::kDownloadError,
    &says::kStartPause,
    &says::kDownloadPause,
    &says::kVersionStillDiffers,
    &says::kConfigurationProblem,
    &says::kNoGatewayClient,
    &says::kKeysUnusable,
    &says::kRuntimeFolderUnusable,
    &says::kRefusedCountsAsMissing,
    &says::kUnusableCountsAsMissing,
    &says::kDownloadFailed,
    &says::kDamagedRecord,
    &says::kPreviousNotKept,
    &says::kRefusalNotKept,
    &says::kRefusalNotWritten,
    &says::kRefusalWritten,
    &says::kRecordNotWritten,
    &says::kRefusalHeldInMemory,
    &says::kInstallFinished,
    &says::kUncheckedUpdates,
    &says::kMainWindowTitle,
    &says::kNetworkDriveTitle,
    &says::kPanelLocalAdapter,
    &says::kPanelNoAdapter,
    &says::kPanelLocalVersion,
    &says::kPanelGatewayVersion,
    &says::kPanelAppRunning,
    &says::kPanelConnected,
    &says::kPanelLauncherVersion,
    &says::kPanelBuildDate,
    &says::kPanelBuildTime,
    &says::kPanelTargetCpu,
    &says::kPanelYes,
    &says::kPanelNo,
    &says::kPanelUnknownVersion,
    &says::kMenuCleanupDesktop,
    &says::kMenuRestartNetwork,
    &says::kMenuTorvixRunning,
    &says::kMenuGetTorvix,
    &says::kMenuStartTorvix,
    &says::kMenuStartTorvixRemote,
    &says::kMenuMonitorMode,
    &says::kMenuDevMode,
    &says::kMenuExit,
    &says::kLauncherStartup,
    &says::kShuttingDown,
    &says::kConnected,
    &says::kDisconnected,
    &says::kHidingLauncher,
    &says::kRestoringLauncher,
    &says::kShutdownMutexHeld,
    &says::kStartupDefaults,
    &says::kNoLocalVersion,
    &says::kCannotLoadTorvix,
    &says::kTorvixLoaded,
    &says::kStartingTorvix,
    &says::kTorvixStarted,
    &says::kCannotStartTorvix,
    &says::kGettingVersionInfo,
    &says::kNoGatewayVersion,
    &says::kGotVersionInfo,
    &says::kTorvixMissing,
    &says::kCannotLoadMissingTorvix,
    &says::kOkToStart,
    &says::kWrongVersion,
    &says::kUpdateLoaded,
    &says::kUpdateLoadError,
    &says::kUpdateRefusedStartInstalled,
    &says::kUpdateFailedStartInstalled,
    &says::kNotStarted,
    &says::kNetworkDrive,
    &says::kTorvixExitedCleanly,
    &says::kTorvixExited,
    &says::kTorvixKilled,
    &says::kLinkFailedOnce,
    &says::kLinkFailedTimes,
    &says::kTrialPassed,
    &says::kRolledBack,
    &says::kNoPreviousVersion,
    &says::kRollBackFailed,
    &says::kOfferNotTakenKeeping,
    &says::kOfferNotTakenNothingInstalled,
    &says::kRollBackReport,
    &says::kUpdateRefusedReport,
    &says::kUnknownVersionRefusedReport,
    &says::kUpdatePendingReport,
    &says::kNoValidSignature,
    &says::kQuickEndsReason,
    &says::kRolledBackBecause,
    &says::kSameFileAsRolledBack,
    &says::kNoCauseKnown,
    &says::kDownloadRequested,
    &says::kDownloadProgress,
    &says::kSummaryConnected,
    &says::kSummaryConnectedAt,
    &says::kSummaryUnnamedGateway,
    &says::kSummaryLookingForGateway,
    &says::kSummaryLostGateway,
    &says::kSummaryTorvix,
    &says::kSummaryTorvixVersion,
    &says::kSummaryRunning,
    &says::kSummaryRunningSince,
    &says::kSummaryStarting,
    &says::kSummaryAwayFromGateway,
    &says::kSummaryPaused,
    &says::kSummaryPausedUntil,
    &says::kSummaryNotRunning,
    &says::kSummaryMonitorModeOff,
    &says::kStatusRowGateway,
    &says::kStatusRowGatewayLink,
    &says::kStatusRowDeviceName,
    &says::kStatusRowInstalledVersion,
    &says::kStatusRowGatewayVersion,
    &says::kStatusRowApplication,
    &says::kStatusRowLastEnd,
    &says::kStatusRowMonitorMode,
    &says::kStatusRowDevMode,
    &says::kStatusRowPause,
    &says::kStatusRowNow,
    &says::kStatusRowLastDownload,
    &says::kStatusRowUpdate,
    &says::kStatusRowSignaturePolicy,
    &says::kStatusRowVersionFloor,
    &says::kStatusRowRefusedUpdate,
    &says::kStatusRowRollback,
    &says::kStatusRowLauncher,
    &says::kStatusOn,
    &says::kStatusOff,
    &says::kStatusUnknown,
    &says::kStatusNoDeviceName,
    &says::kStatusAt,
    &says::kStatusUntil,
    &says::kStatusSince,
    &says::kStatusPid,
    &says::kStatusUpdatePending,
    &says::kStatusUpdatePendingSince,
    &says::kStatusFloor,
    &says::kStatusFloorOf,
    &says::kStatusFloorAhead,
    &says::kStatusFloorAheadOf,
    &says::kStatusUnnamedGateway,
    &says::kStatusGatewayAt,
    &says::kStatusConnectedSince,
    &says::kStatusNotConnected,
    &says::kStatusNotConnectedWhileRunning,
    &says::kStatusLastGateway,
    &says::kStatusStarting,
    &says::kStatusRunning,
    &says::kStatusNotRunning,
    &says::kStatusSignaturesOff,
    &says::kStatusKeysUnreadable,
    &says::kStatusSignedByOneKey,
    &says::kStatusSignedByKeys,
    &says::kStatusPreviousKept,
    &says::kStatusOnTrialOnce,
    &says::kStatusOnTrial,
    &says::kStatusRefusing,
    &says::kStatusRefusedUpdate,
    &says::kStatusStartPauseOnce,
    &says::kStatusStartPause,
    &says::kStatusDownloadPauseOnce,
    &says::kStatusDownloadPause,
    &says::kStatusDownloadInstalled,
    &says::kStatusDownloadFailed,
    &says::kSettingProblem,
    &says::kDefaultProblem,
    &says::kDiscoveryTargetEmpty,
    &says::kDiscoveryTargetMalformed,
    &says::kCannotBeWritten,
    &says::kRuntimeFolderSetUnusable,
    &says::kRuntimeFolderDefaultUnusable,
    &says::kNoLauncherRunning,
    &says::kNoLauncherRunningAt,
    &says::kNoLauncherRunningBecause,
    &says::kSocketPathTooLong,
    &says::kSocketWithoutFolder,
    &says::kSocketFailed,
    &says::kLauncherDidNotAccept,
    &says::kLauncherDidNotAnswer,
    &says::kLauncherAnswerTooLong,
    &says::kLauncherAnswerIncomplete,
    &says::kFileProblem,
    &says::kZeroByteFile,
    &says::kReplacedDuringInstall,
    &says::kPartUnreadable,
    &says::kNoGatewayConnection,
    &says::kFileWithoutVersion,
    &says::kOlderThanInstalled,
    &says::kRecordTooLong,
    &says::kRecordControlCharacter,
    &says::kRecordLineWithoutEquals,
    &says::kRecordUnknownKey,
    &says::kRecordRepeatedKey,
    &says::kRecordMissingKey,
    &says::kRecordBadValue,
    &says::kRecordReasonTooLong,
    &says::kFileIsVersion,
    &says::kRepeatedOnce,
    &says::kRepeated,
    &says::kUsage,
    &says::kVersionText,
    &says::kStatusOptionMisused,
    &says::kNoLauncherAnswers,
    &says::kWindowShown,
    &says::kWindowHidden,
    &says::kTrayIconAdded,
    &says::kTrayIconModified,
    &says::kTrayIconDeleted,
    &says::kTrayIconGoneWithWindow,
    &says::kMenuShown,
    &says::kNoStatusServer,
    &says::kUiUnknownBackend,
    &says::kUiBackendPassedOver,
    &says::kUiBackendPassedOverForHeadless,
    &says::kUiNamedX11WithoutDisplay,
    &says::kUiNamedX11Unusable,
    &says::kUiNamedWaylandUnusable,
    &says::kUiWaylandNotBuiltIn,
    &says::kUiX11NotBuiltIn,
    &says::kUiNoCompositorFolder,
    &says::kUiCompositorUnreachable,
    &says::kUiCompositorClosed,
    &says::kUiCompositorLacks,
    &says::kUiNoX11Display,
    &says::kUiNoOutputMode,
    &says::kUiBadScreenSize,
    &says::kUiLostX11Display,
    &says::kUiLostCompositor,
    &says::kUiNoSocketFolder,
    &says::kUiNoWindowSocket,
    &says::kControlDone,
    &says::kControlRejected,
    &says::kControlOversized,
    &says::kMenuChosen,
    &says::kMenuDismissed,
    &says::kMessageBoxShown,
    &says::kWaitingForPing,
    &says::kPingFrom,
    &says::kWrongSystem,
    &says::kBadDiscoveryTarget,
    &says::kBroadcastFailed,
    &says::kSignatureNotSigned,
    &says::kSignatureBadText,
    &says::kSignatureUnknownKey,
    &says::kSignatureDoesNotVerify,
    &says::kSignatureCommentDoesNotVerify,
    &says::kSignatureNoSodium,
    &says::kSignatureHashFailed,
    &says::kSignatureFileShrank,
    &says::kSignatureReadFailed,
    &says::kSignatureFileTooLarge,
    &says::kSignatureCannotMap,
    &says::kSignatureOutsideImage,
    &says::kNotRegularFile,
    &says::kTrailerWithoutLength,
    &says::kTrailerBadLength,
    &says::kTrailerBeyondFile,
    &says::kSignedForNoFile,
    &says::kSignedForOtherFile,
    &says::kSignedWithoutTime,
    &says::kLargerThan,
    &says::kLongerThan,
    &says::kHoldsNul,
    &says::kKeyFirstLine,
    &says::kKeyWithoutKeyLine,
    &says::kKeyMoreThanTwoLines,
    &says::kKeyNotBase64,
    &says::kKeyNotEd25519,
    &says::kSignatureTooFewLines,
    &says::kSignatureTooManyLines,
    &says::kSignatureLine1,
    &says::kSignatureLine2,
    &says::kSignatureAlgorithm,
    &says::kSignatureLine3,
    &says::kSignatureLine4,
    &says::kKeyFileUnusable,
    &says::kKeyIdTwice,
    &says::kDownloadNotSent,
    &says::kDownloadIdle,
    &says::kDownloadLinkClosed,
    &says::kDownloadCancelled,
    &says::kDownloadStopped,
    &says::kDownloadUnexpectedReply,
    &says::kDownloadShortWholeFile,
    &says::kDownloadPieceWithoutHeader,
    &says::kDownloadBadTotal,
    &says::kDownloadBadPiece,
    &says::kDownloadFileProblem,
    &says::kDownloadWriteFailed,
    &says::kDownloadNotFreeToWrite,
    &says::kDownloadNotInFull,
    &says::kLinkClosedHere,
    &says::kLinkRefused,
    &says::kLinkPeerClosed,
    &says::kLinkReset,
    &says::kLinkSendFailed,
    &says::kLinkOversized,
    &says::kLinkWontFit,
    &says::kLinkBadConsume,
    &says::kLinkSilent,
    &says::kLinkUnknown,
    &says::kSymbolicLinkNotFollowed,
    &says::kLinkOnTheWay,
    &says::kRuntimeFolderProblem,
    &says::kSymbolicLinkNotFolder,
    &says::kNotAFolder,
    &says::kFolderOfAnotherUser,
    &says::kFolderModeUnchangeable,
    &says::kAssertionReport,
};
}  // namespace

// Copies the text, putting each field's value in place of its {name}. A placeholder with no field
// stays as written, braces and all. A '{' with no later '}' ends the scan and the rest is copied
// as it is. Values are not scanned again, so braces inside a value are kept. Example: "signed for
// {file}" with file "OTHER.EXE" gives "signed for OTHER.EXE".
Said Fill(const Saying& saying, std::initializer_list<SayingField> fields) {
    // The priority is taken unchanged from the saying; only the text is built.
    Said said{"", saying.priority};
    const std::string_view text = saying.text;
    size_t at = 0;
    while (at < text.size()) {
        const size_t open = text.find('{', at);
        // When no '{' remains, close is npos too, so one test covers both the end of placeholders
        // and an unclosed brace.
        const size_t close = open == std::string_view::npos ? open : text.find('}', open);
        if (close == std::string_view::npos) {
            said.text.append(text.substr(at));
            break;
        }
        said.text.append(text.substr(at, open - at));
        // A '{' inside a name is part of the name. For example, "{a{b}" looks up a field named
        // "a{b".
        const std::string_view name = text.substr(open + 1, close - open - 1);
        const SayingField* given = nullptr;
        // Every field is checked and the last match is kept, so a name given twice takes its
        // second value.
        for (const SayingField& field : fields) {
            if (field.first == name) {
                given = &field;
            }
        }
        said.text.append(given != nullptr ? given->second : text.substr(open, close - open + 1));
        at = close + 1;
    }
    return said;
}

// Compares the start of text with the saying's part before its first '{'. Example: "no valid
// signature: not signed" begins as kNoValidSignature. A saying that starts with a placeholder has
// an empty fixed part and matches any text. A saying with no placeholder matches only a text equal
// to it.
bool BeginsAs(std::string_view text, const Saying& saying) {
    const std::string_view whole = saying.text;
    return text.substr(0, whole.find('{')) == whole.substr(0, whole.find('{'));
}

// count receives the number of entries in kAll. The array is static, so the pointer stays valid
// for the program's run.
const Saying* const* AllSayings(size_t* count) {
    *count = sizeof kAll / sizeof kAll[0];
    return kAll;
}
