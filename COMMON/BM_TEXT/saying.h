// The catalogue of what the launcher says: every entry is a whole text with its {fields}, the
// journal priority it carries on standard error and where it goes. A call site names the entry
// and fills its fields (Fill); it never joins pieces of text, and the priority comes from here,
// never from what the text reads like.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

// Journal priorities (sd-daemon's "<N>" prefixes).
constexpr int kJournalError = 3;    // a failure: a refused or failed update, a stop
constexpr int kJournalWarning = 4;  // what recovers by itself, or a record not kept
constexpr int kJournalInfo = 6;     // the rest

// Where a text goes (a set of these).
enum SayingGoesTo : unsigned {
    kToWindow = 1u << 0,         // a status line of the window (echoed to stderr)
    kToStderr = 1u << 1,         // standard error, to the journal under a service manager
    kToEventReport = 1u << 2,    // sent to the gateway as an event report
    kToServiceStatus = 1u << 3,  // the service manager's STATUS= line
    kInOtherText = 1u << 4,      // a cause or reason that other entries carry in a field
    kToStdout = 1u << 5          // standard output, for the person who asked (--help)
};

struct Saying {
    const char* name;  // the entry's name, as call sites and tests spell it
    const char* text;  // the whole text; "{field}" stands for a value the call site gives
    int priority;      // kJournal*
    unsigned goesTo;   // SayingGoesTo bits
};

// One filled text with the priority of its entry.
struct Said {
    std::string text;
    int priority;
};

using SayingField = std::pair<std::string_view, std::string_view>;

// `saying`'s text with every "{name}" replaced by the value given for it; a field not given
// stays as written, so a missing value shows in tests rather than vanishing.
Said Fill(const Saying& saying, std::initializer_list<SayingField> fields = {});

// True when `text` starts as `saying`'s text does up to its first field: a text filled from it
// (for an entry without fields, `text` is its whole text).
bool BeginsAs(std::string_view text, const Saying& saying);

// Every entry below, in the order written: the list of everything the launcher can say.
const Saying* const* AllSayings(size_t* count);

namespace says {
// The tablet application's download and start (window).
extern const Saying kDownloadSuccess;
extern const Saying kDownloadError;
extern const Saying kStartPause;
extern const Saying kDownloadPause;
extern const Saying kVersionStillDiffers;
// Start-up and configuration (stderr).
extern const Saying kConfigurationProblem;
extern const Saying kNoGatewayClient;
extern const Saying kKeysUnusable;
// The tablet application's files (stderr).
extern const Saying kRuntimeFolderUnusable;
extern const Saying kRefusedCountsAsMissing;
extern const Saying kUnusableCountsAsMissing;
extern const Saying kDownloadFailed;
// The release records (stderr).
extern const Saying kDamagedRecord;
extern const Saying kPreviousNotKept;
extern const Saying kRefusalNotKept;
extern const Saying kRefusalNotWritten;
extern const Saying kRefusalWritten;
extern const Saying kRecordNotWritten;
extern const Saying kRefusalHeldInMemory;
extern const Saying kInstallFinished;
extern const Saying kUncheckedUpdates;
// The window's title, its information panel and its command menu (window).
extern const Saying kMainWindowTitle;
extern const Saying kNetworkDriveTitle;
extern const Saying kPanelLocalAdapter;
extern const Saying kPanelNoAdapter;
extern const Saying kPanelLocalVersion;
extern const Saying kPanelGatewayVersion;
extern const Saying kPanelAppRunning;
extern const Saying kPanelConnected;
extern const Saying kPanelLauncherVersion;
extern const Saying kPanelBuildDate;
extern const Saying kPanelBuildTime;
extern const Saying kPanelTargetCpu;
extern const Saying kPanelYes;
extern const Saying kPanelNo;
extern const Saying kPanelUnknownVersion;
extern const Saying kMenuCleanupDesktop;
extern const Saying kMenuRestartNetwork;
extern const Saying kMenuTorvixRunning;
extern const Saying kMenuGetTorvix;
extern const Saying kMenuStartTorvix;
extern const Saying kMenuStartTorvixRemote;
extern const Saying kMenuMonitorMode;
extern const Saying kMenuDevMode;
extern const Saying kMenuExit;
// The launcher's window and its core's steps (window).
extern const Saying kLauncherStartup;
extern const Saying kShuttingDown;
extern const Saying kConnected;
extern const Saying kDisconnected;
extern const Saying kHidingLauncher;
extern const Saying kRestoringLauncher;
extern const Saying kShutdownMutexHeld;
extern const Saying kStartupDefaults;
extern const Saying kNoLocalVersion;
extern const Saying kCannotLoadTorvix;
extern const Saying kTorvixLoaded;
extern const Saying kStartingTorvix;
extern const Saying kTorvixStarted;
extern const Saying kCannotStartTorvix;
extern const Saying kGettingVersionInfo;
extern const Saying kNoGatewayVersion;
extern const Saying kGotVersionInfo;
extern const Saying kTorvixMissing;
extern const Saying kCannotLoadMissingTorvix;
extern const Saying kOkToStart;
extern const Saying kWrongVersion;
extern const Saying kUpdateLoaded;
extern const Saying kUpdateLoadError;
extern const Saying kUpdateRefusedStartInstalled;
extern const Saying kUpdateFailedStartInstalled;
extern const Saying kNotStarted;
extern const Saying kNetworkDrive;
// How the tablet application ended (window; --status shows the last one).
extern const Saying kTorvixExitedCleanly;
extern const Saying kTorvixExited;
extern const Saying kTorvixKilled;
// The gateway link's pause (window; STATUS= and --status show it too).
extern const Saying kLinkFailedOnce;
extern const Saying kLinkFailedTimes;
// Safe updates: trials, roll backs, refused offers (window, stderr).
extern const Saying kTrialPassed;
extern const Saying kRolledBack;
extern const Saying kNoPreviousVersion;
extern const Saying kRollBackFailed;
extern const Saying kOfferNotTakenKeeping;
extern const Saying kOfferNotTakenNothingInstalled;
// Reports to the gateway (event report).
extern const Saying kRollBackReport;
extern const Saying kUpdateRefusedReport;
extern const Saying kUnknownVersionRefusedReport;
extern const Saying kUpdatePendingReport;
// Causes and reasons that other entries carry in their fields.
extern const Saying kNoValidSignature;
extern const Saying kQuickEndsReason;
extern const Saying kRolledBackBecause;
extern const Saying kSameFileAsRolledBack;
extern const Saying kNoCauseKnown;
// The download's progress (standard output and STATUS=).
extern const Saying kDownloadRequested;
extern const Saying kDownloadProgress;
// The service manager's STATUS= line: its facts, joined by "; ".
extern const Saying kSummaryConnected;
extern const Saying kSummaryConnectedAt;
extern const Saying kSummaryUnnamedGateway;
extern const Saying kSummaryLookingForGateway;
extern const Saying kSummaryLostGateway;
extern const Saying kSummaryTorvix;
extern const Saying kSummaryTorvixVersion;
extern const Saying kSummaryRunning;
extern const Saying kSummaryRunningSince;
extern const Saying kSummaryStarting;
extern const Saying kSummaryAwayFromGateway;
extern const Saying kSummaryPaused;
extern const Saying kSummaryPausedUntil;
extern const Saying kSummaryNotRunning;
extern const Saying kSummaryMonitorModeOff;
// What --status shows, row by row (standard output; --json keeps its own keys).
extern const Saying kStatusRowGateway;
extern const Saying kStatusRowGatewayLink;
extern const Saying kStatusRowDeviceName;
extern const Saying kStatusRowInstalledVersion;
extern const Saying kStatusRowGatewayVersion;
extern const Saying kStatusRowApplication;
extern const Saying kStatusRowLastEnd;
extern const Saying kStatusRowMonitorMode;
extern const Saying kStatusRowDevMode;
extern const Saying kStatusRowPause;
extern const Saying kStatusRowNow;
extern const Saying kStatusRowLastDownload;
extern const Saying kStatusRowUpdate;
extern const Saying kStatusRowSignaturePolicy;
extern const Saying kStatusRowVersionFloor;
extern const Saying kStatusRowRefusedUpdate;
extern const Saying kStatusRowRollback;
extern const Saying kStatusRowLauncher;
extern const Saying kStatusOn;
extern const Saying kStatusOff;
extern const Saying kStatusUnknown;
extern const Saying kStatusNoDeviceName;
extern const Saying kStatusAt;
extern const Saying kStatusUntil;
extern const Saying kStatusSince;
extern const Saying kStatusPid;
extern const Saying kStatusUpdatePending;
extern const Saying kStatusUpdatePendingSince;
extern const Saying kStatusFloor;
extern const Saying kStatusFloorOf;
extern const Saying kStatusFloorAhead;
extern const Saying kStatusFloorAheadOf;
extern const Saying kStatusUnnamedGateway;
extern const Saying kStatusGatewayAt;
extern const Saying kStatusConnectedSince;
extern const Saying kStatusNotConnected;
extern const Saying kStatusNotConnectedWhileRunning;
extern const Saying kStatusLastGateway;
extern const Saying kStatusStarting;
extern const Saying kStatusRunning;
extern const Saying kStatusNotRunning;
extern const Saying kStatusSignaturesOff;
extern const Saying kStatusKeysUnreadable;
extern const Saying kStatusSignedByOneKey;
extern const Saying kStatusSignedByKeys;
extern const Saying kStatusPreviousKept;
extern const Saying kStatusOnTrialOnce;
extern const Saying kStatusOnTrial;
extern const Saying kStatusRefusing;
extern const Saying kStatusRefusedUpdate;
extern const Saying kStatusStartPauseOnce;
extern const Saying kStatusStartPause;
extern const Saying kStatusDownloadPauseOnce;
extern const Saying kStatusDownloadPause;
extern const Saying kStatusDownloadInstalled;
extern const Saying kStatusDownloadFailed;
// Problems of the start-up check and of --status, said through kConfigurationProblem,
// kNoLauncherAnswers and kNoStatusServer.
extern const Saying kSettingProblem;
extern const Saying kDefaultProblem;
extern const Saying kDiscoveryTargetEmpty;
extern const Saying kDiscoveryTargetMalformed;
extern const Saying kCannotBeWritten;
extern const Saying kRuntimeFolderSetUnusable;
extern const Saying kRuntimeFolderDefaultUnusable;
extern const Saying kNoLauncherRunning;
extern const Saying kNoLauncherRunningAt;
extern const Saying kNoLauncherRunningBecause;
extern const Saying kSocketPathTooLong;
extern const Saying kSocketWithoutFolder;
extern const Saying kSocketFailed;
extern const Saying kLauncherDidNotAccept;
extern const Saying kLauncherDidNotAnswer;
extern const Saying kLauncherAnswerTooLong;
extern const Saying kLauncherAnswerIncomplete;
// Causes of a failed download, install or start, and why a release record is damaged.
extern const Saying kFileProblem;
extern const Saying kZeroByteFile;
extern const Saying kReplacedDuringInstall;
extern const Saying kPartUnreadable;
extern const Saying kNoGatewayConnection;
extern const Saying kFileWithoutVersion;
extern const Saying kOlderThanInstalled;
extern const Saying kRecordTooLong;
extern const Saying kRecordControlCharacter;
extern const Saying kRecordLineWithoutEquals;
extern const Saying kRecordUnknownKey;
extern const Saying kRecordRepeatedKey;
extern const Saying kRecordMissingKey;
extern const Saying kRecordBadValue;
extern const Saying kRecordReasonTooLong;
extern const Saying kFileIsVersion;
// A run of equal lines on standard error, counted (said at the counted line's priority).
extern const Saying kRepeatedOnce;
extern const Saying kRepeated;
// The command line: --help and --version (standard output), what keeps --status from answering
// (standard error).
extern const Saying kUsage;
extern const Saying kVersionText;
extern const Saying kStatusOptionMisused;
extern const Saying kNoLauncherAnswers;
// The window layer's lines, which tests outside the process follow (stderr).
extern const Saying kWindowShown;
extern const Saying kWindowHidden;
extern const Saying kTrayIconAdded;
extern const Saying kTrayIconModified;
extern const Saying kTrayIconDeleted;
extern const Saying kTrayIconGoneWithWindow;
extern const Saying kMenuShown;
// Status and service reporting (stderr).
extern const Saying kNoStatusServer;
// The window layer's other lines (stderr): which backend it uses and why, what it lost, what
// other processes asked of its windows, what the user chose.
extern const Saying kUiUnknownBackend;
extern const Saying kUiBackendPassedOver;
extern const Saying kUiBackendPassedOverForHeadless;
extern const Saying kUiNamedX11WithoutDisplay;
extern const Saying kUiNamedX11Unusable;
extern const Saying kUiNamedWaylandUnusable;
extern const Saying kUiWaylandNotBuiltIn;
extern const Saying kUiX11NotBuiltIn;
extern const Saying kUiNoCompositorFolder;
extern const Saying kUiCompositorUnreachable;
extern const Saying kUiCompositorClosed;
extern const Saying kUiCompositorLacks;
extern const Saying kUiNoX11Display;
extern const Saying kUiNoOutputMode;
extern const Saying kUiBadScreenSize;
extern const Saying kUiLostX11Display;
extern const Saying kUiLostCompositor;
extern const Saying kUiNoSocketFolder;
extern const Saying kUiNoWindowSocket;
extern const Saying kControlDone;
extern const Saying kControlRejected;
extern const Saying kControlOversized;
extern const Saying kMenuChosen;
extern const Saying kMenuDismissed;
extern const Saying kMessageBoxShown;
// Discovery of the gateway (window, and stderr for the ping's setting).
extern const Saying kWaitingForPing;
extern const Saying kPingFrom;
extern const Saying kWrongSystem;
extern const Saying kBadDiscoveryTarget;
extern const Saying kBroadcastFailed;
// Why a signature or a trusted key is refused (said inside the lines above that refuse).
extern const Saying kSignatureNotSigned;
extern const Saying kSignatureBadText;
extern const Saying kSignatureUnknownKey;
extern const Saying kSignatureDoesNotVerify;
extern const Saying kSignatureCommentDoesNotVerify;
extern const Saying kSignatureNoSodium;
extern const Saying kSignatureHashFailed;
extern const Saying kSignatureFileShrank;
extern const Saying kSignatureReadFailed;
extern const Saying kSignatureFileTooLarge;
extern const Saying kSignatureCannotMap;
extern const Saying kSignatureOutsideImage;
extern const Saying kNotRegularFile;
extern const Saying kTrailerWithoutLength;
extern const Saying kTrailerBadLength;
extern const Saying kTrailerBeyondFile;
extern const Saying kSignedForNoFile;
extern const Saying kSignedForOtherFile;
extern const Saying kSignedWithoutTime;
extern const Saying kLargerThan;
extern const Saying kLongerThan;
extern const Saying kHoldsNul;
extern const Saying kKeyFirstLine;
extern const Saying kKeyWithoutKeyLine;
extern const Saying kKeyMoreThanTwoLines;
extern const Saying kKeyNotBase64;
extern const Saying kKeyNotEd25519;
extern const Saying kSignatureTooFewLines;
extern const Saying kSignatureTooManyLines;
extern const Saying kSignatureLine1;
extern const Saying kSignatureLine2;
extern const Saying kSignatureAlgorithm;
extern const Saying kSignatureLine3;
extern const Saying kSignatureLine4;
extern const Saying kKeyFileUnusable;
extern const Saying kKeyIdTwice;
// Why a download failed, and why the gateway link broke (said inside the lines above).
extern const Saying kDownloadNotSent;
extern const Saying kDownloadIdle;
extern const Saying kDownloadLinkClosed;
extern const Saying kDownloadCancelled;
extern const Saying kDownloadStopped;
extern const Saying kDownloadUnexpectedReply;
extern const Saying kDownloadShortWholeFile;
extern const Saying kDownloadPieceWithoutHeader;
extern const Saying kDownloadBadTotal;
extern const Saying kDownloadBadPiece;
extern const Saying kDownloadFileProblem;
extern const Saying kDownloadWriteFailed;
extern const Saying kDownloadNotFreeToWrite;
extern const Saying kDownloadNotInFull;
extern const Saying kLinkClosedHere;
extern const Saying kLinkRefused;
extern const Saying kLinkPeerClosed;
extern const Saying kLinkReset;
extern const Saying kLinkSendFailed;
extern const Saying kLinkOversized;
extern const Saying kLinkWontFit;
extern const Saying kLinkBadConsume;
extern const Saying kLinkSilent;
extern const Saying kLinkUnknown;
// Why a file or folder of the device root or the runtime folder cannot be used (said inside the
// lines above), and the assertion report sent to the gateway.
extern const Saying kSymbolicLinkNotFollowed;
extern const Saying kLinkOnTheWay;
extern const Saying kRuntimeFolderProblem;
extern const Saying kSymbolicLinkNotFolder;
extern const Saying kNotAFolder;
extern const Saying kFolderOfAnotherUser;
extern const Saying kFolderModeUnchangeable;
extern const Saying kAssertionReport;
}  // namespace says
