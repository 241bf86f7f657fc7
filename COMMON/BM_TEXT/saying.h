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
    kToWindow = 1u << 0,        // a status line of the window (echoed to stderr)
    kToStderr = 1u << 1,        // standard error, to the journal under a service manager
    kToEventReport = 1u << 2,   // sent to the gateway as an event report
    kToServiceStatus = 1u << 3  // the service manager's STATUS= line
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
