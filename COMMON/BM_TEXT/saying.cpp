#include "COMMON/BM_TEXT/saying.h"

namespace says {
// "Sucess" as the system has always written it: scripts on the tablets look for these bytes.
const Saying kDownloadSuccess{"DownloadSuccess", "Download Sucess", kJournalInfo, kToWindow};
const Saying kDownloadError{"DownloadError", "ERROR: Could not Download new EXE", kJournalError, kToWindow};
const Saying kStartPause{"StartPause", "Torvix ended after {seconds} s, {times} times: next start in {pause}",
                         kJournalWarning, kToWindow};
const Saying kDownloadPause{"DownloadPause", "Download failed ({cause}): next try in {pause}", kJournalError,
                            kToWindow};
const Saying kVersionStillDiffers{"VersionStillDiffers",
                                  "Version still differs after download: next try in {pause}",
                                  kJournalWarning, kToWindow};
const Saying kConfigurationProblem{"ConfigurationProblem", "quillon: {problem}", kJournalError, kToStderr};
const Saying kNoGatewayClient{"NoGatewayClient", "quillon: cannot create the gateway client; stopping",
                              kJournalError, kToStderr};
const Saying kKeysUnusable{"KeysUnusable", "quillon: {problem}: every update is refused", kJournalError,
                           kToStderr};
const Saying kRuntimeFolderUnusable{"RuntimeFolderUnusable",
                                    "quillon: runtime folder unusable ({problem}); the application counts as "
                                    "not running",
                                    kJournalWarning, kToStderr};
// A refused file (by its signature, or the same file as a release rolled back) is a failure; a
// file that cannot be opened is said for the record only.
const Saying kRefusedCountsAsMissing{"RefusedCountsAsMissing", "{file} counts as missing ({cause})",
                                     kJournalError, kToStderr};
const Saying kUnusableCountsAsMissing{"UnusableCountsAsMissing", "{file} counts as missing ({cause})",
                                      kJournalInfo, kToStderr};
const Saying kDownloadFailed{"DownloadFailed", "Download failed: {cause}", kJournalError, kToStderr};
const Saying kDamagedRecord{"DamagedRecord", "quillon: {path}: damaged record ignored ({why})",
                            kJournalWarning, kToStderr};
const Saying kPreviousNotKept{"PreviousNotKept", "quillon: previous version not kept ({why})",
                              kJournalWarning, kToStderr};
const Saying kRefusalNotKept{"RefusalNotKept", "quillon: refusal not kept on disk ({why})", kJournalWarning,
                             kToStderr};
// A refusal record that cannot be written: the refusal holds for this run only.
const Saying kRefusalNotWritten{"RefusalNotWritten", "quillon: {why}", kJournalError, kToStderr};
const Saying kRefusalWritten{"RefusalWritten", "quillon: the refusal of Torvix {version} is written",
                             kJournalWarning, kToStderr};
const Saying kNoStatusServer{"NoStatusServer", "quillon: no status for --status ({why})", kJournalWarning,
                             kToStderr};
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
const Saying kUiBackendPassedOver{"UiBackendPassedOver", "UI: cannot use {backend} ({why}), using the {next}",
                                  kJournalWarning, kToStderr};
const Saying kUiBackendPassedOverForHeadless{"UiBackendPassedOverForHeadless",
                                             "UI: cannot use {backend} ({why}), using the headless backend",
                                             kJournalWarning, kToStderr};
const Saying kUiNamedX11WithoutDisplay{"UiNamedX11WithoutDisplay", "QUILLON_UI=\"x11\": DISPLAY is not set",
                                       kJournalError, kToStderr};
const Saying kUiNamedX11Unusable{"UiNamedX11Unusable",
                                 "QUILLON_UI=\"x11\": cannot use DISPLAY=\"{display}\": {why}", kJournalError,
                                 kToStderr};
const Saying kUiNamedWaylandUnusable{"UiNamedWaylandUnusable", "QUILLON_UI=\"wayland\": {why}", kJournalError,
                                     kToStderr};
const Saying kUiWaylandNotBuiltIn{"UiWaylandNotBuiltIn", "Wayland is not built in", kJournalWarning,
                                  kToStderr};
const Saying kUiX11NotBuiltIn{"UiX11NotBuiltIn", "X11 is not built in", kJournalWarning, kToStderr};
const Saying kUiNoCompositorFolder{
    "UiNoCompositorFolder",
    "cannot reach the compositor at WAYLAND_DISPLAY=\"{display}\": XDG_RUNTIME_DIR "
    "is not set",
    kJournalWarning, kToStderr};
const Saying kUiCompositorUnreachable{"UiCompositorUnreachable",
                                      "cannot reach the compositor at WAYLAND_DISPLAY=\"{display}\": {error}",
                                      kJournalWarning, kToStderr};
const Saying kUiCompositorClosed{"UiCompositorClosed",
                                 "the compositor at WAYLAND_DISPLAY=\"{display}\" closed the connection",
                                 kJournalWarning, kToStderr};
const Saying kUiCompositorLacks{"UiCompositorLacks",
                                "the compositor at WAYLAND_DISPLAY=\"{display}\" offers no {interface}",
                                kJournalWarning, kToStderr};
const Saying kUiNoX11Display{"UiNoX11Display", "cannot open display \"{display}\"", kJournalWarning,
                             kToStderr};
const Saying kUiNoOutputMode{"UiNoOutputMode", "UI: the compositor reported no output mode, using 800x480",
                             kJournalWarning, kToStderr};
const Saying kUiBadScreenSize{"UiBadScreenSize",
                              "UI: QUILLON_SCREEN is not WIDTHxHEIGHT within 1..10000, using 800x480",
                              kJournalWarning, kToStderr};
// The window system gone: the launcher ends, and its unit starts it again.
const Saying kUiLostX11Display{"UiLostX11Display", "UI: lost the X display \"{display}\", ending",
                               kJournalError, kToStderr};
const Saying kUiLostCompositor{"UiLostCompositor", "UI: lost the Wayland compositor ({error}), ending",
                               kJournalError, kToStderr};
const Saying kUiNoSocketFolder{
    "UiNoSocketFolder",
    "UI: no runtime folder for the window socket; other processes cannot find this "
    "window",
    kJournalWarning, kToStderr};
const Saying kUiNoWindowSocket{"UiNoWindowSocket", "UI: window socket not available ({error})",
                               kJournalWarning, kToStderr};
const Saying kControlDone{"ControlDone", "CONTROL: {request}", kJournalInfo, kToStderr};
const Saying kControlRejected{"ControlRejected", "CONTROL: rejected a datagram of {bytes} bytes",
                              kJournalWarning, kToStderr};
const Saying kControlOversized{"ControlOversized", "CONTROL: rejected an oversized datagram", kJournalWarning,
                               kToStderr};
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
const Saying kBroadcastFailed{"BroadcastFailed",
                              "discovery: ping to 255.255.255.255 failed ({error}); pinging each interface's "
                              "broadcast address",
                              kJournalWarning, kToStderr};
// Why a signature or a trusted key is refused: said inside the refusal lines above (the window's,
// standard error's) and the configuration problem of the trusted keys, errors all.
const Saying kSignatureNotSigned{"SignatureNotSigned", "not signed", kJournalError, kToWindow | kToStderr};
const Saying kSignatureBadText{"SignatureBadText", "bad signature text: {why}", kJournalError,
                               kToWindow | kToStderr};
const Saying kSignatureUnknownKey{"SignatureUnknownKey", "unknown key {key}", kJournalError,
                                  kToWindow | kToStderr};
const Saying kSignatureDoesNotVerify{"SignatureDoesNotVerify", "signature does not verify", kJournalError,
                                     kToWindow | kToStderr};
const Saying kSignatureCommentDoesNotVerify{
    "SignatureCommentDoesNotVerify", "trusted comment does not verify", kJournalError, kToWindow | kToStderr};
const Saying kSignatureNoSodium{"SignatureNoSodium", "libsodium could not start", kJournalError,
                                kToWindow | kToStderr};
const Saying kSignatureHashFailed{"SignatureHashFailed", "hash failed", kJournalError, kToWindow | kToStderr};
const Saying kSignatureFileShrank{"SignatureFileShrank", "file shorter than it was", kJournalError,
                                  kToWindow | kToStderr};
const Saying kSignatureReadFailed{"SignatureReadFailed", "read failed: {error}", kJournalError,
                                  kToWindow | kToStderr};
const Saying kSignatureFileTooLarge{"SignatureFileTooLarge", "file too large", kJournalError,
                                    kToWindow | kToStderr};
const Saying kSignatureCannotMap{"SignatureCannotMap", "cannot map the file: {error}", kJournalError,
                                 kToWindow | kToStderr};
const Saying kSignatureOutsideImage{"SignatureOutsideImage", "read outside the image", kJournalError,
                                    kToWindow | kToStderr};
const Saying kNotRegularFile{"NotRegularFile", "not a regular file", kJournalError, kToWindow | kToStderr};
const Saying kTrailerWithoutLength{"TrailerWithoutLength", "bad trailer: no signature length", kJournalError,
                                   kToWindow | kToStderr};
const Saying kTrailerBadLength{"TrailerBadLength", "bad trailer: signature length {length}", kJournalError,
                               kToWindow | kToStderr};
const Saying kTrailerBeyondFile{"TrailerBeyondFile", "bad trailer: signature length {length} beyond the file",
                                kJournalError, kToWindow | kToStderr};
const Saying kSignedForNoFile{"SignedForNoFile", "signed for no file name", kJournalError,
                              kToWindow | kToStderr};
const Saying kSignedForOtherFile{"SignedForOtherFile", "signed for {file}", kJournalError,
                                 kToWindow | kToStderr};
const Saying kSignedWithoutTime{"SignedWithoutTime", "no signing time", kJournalError, kToWindow | kToStderr};
const Saying kLargerThan{"LargerThan", "larger than {limit} bytes", kJournalError, kToStderr};
const Saying kLongerThan{"LongerThan", "longer than {limit} bytes", kJournalError, kToWindow | kToStderr};
const Saying kHoldsNul{"HoldsNul", "holds a NUL byte", kJournalError, kToWindow | kToStderr};
const Saying kKeyFirstLine{"KeyFirstLine", "first line is not \"untrusted comment: ...\"", kJournalError,
                           kToStderr};
const Saying kKeyWithoutKeyLine{"KeyWithoutKeyLine", "no key line", kJournalError, kToStderr};
const Saying kKeyMoreThanTwoLines{"KeyMoreThanTwoLines", "more than two lines", kJournalError, kToStderr};
const Saying kKeyNotBase64{"KeyNotBase64", "second line is not base64 of a minisign public key",
                           kJournalError, kToStderr};
const Saying kKeyNotEd25519{"KeyNotEd25519", "not an Ed25519 key", kJournalError, kToStderr};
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
const Saying kKeyFileUnusable{"KeyFileUnusable", "{path}: {cause}", kJournalError, kToStderr};
const Saying kKeyIdTwice{"KeyIdTwice", "{path}: key id {id} is already trusted with another key",
                         kJournalError, kToStderr};
// Why a download failed (inside the download failure lines, errors) and why the gateway link
// broke (inside the window's link line, a warning: the link comes back by itself).
const Saying kDownloadNotSent{"DownloadNotSent", "the request could not be sent", kJournalError,
                              kToWindow | kToStderr};
const Saying kDownloadIdle{"DownloadIdle", "no reply within 15 s", kJournalError, kToWindow | kToStderr};
const Saying kDownloadLinkClosed{"DownloadLinkClosed", "gateway closed the link", kJournalError,
                                 kToWindow | kToStderr};
const Saying kDownloadCancelled{"DownloadCancelled", "cancelled", kJournalError, kToWindow | kToStderr};
const Saying kDownloadStopped{"DownloadStopped", "stopped on request", kJournalError, kToWindow | kToStderr};
const Saying kDownloadUnexpectedReply{"DownloadUnexpectedReply", "unexpected reply {id}", kJournalError,
                                      kToWindow | kToStderr};
const Saying kDownloadShortWholeFile{"DownloadShortWholeFile", "whole-file reply shorter than its size",
                                     kJournalError, kToWindow | kToStderr};
const Saying kDownloadPieceWithoutHeader{"DownloadPieceWithoutHeader", "piece without its total and length",
                                         kJournalError, kToWindow | kToStderr};
const Saying kDownloadBadTotal{"DownloadBadTotal", "announced size out of range: {size}", kJournalError,
                               kToWindow | kToStderr};
const Saying kDownloadBadPiece{"DownloadBadPiece", "piece beyond the announced size or its payload",
                               kJournalError, kToWindow | kToStderr};
const Saying kDownloadFileProblem{"DownloadFileProblem", "{path}: {cause}", kJournalError,
                                  kToWindow | kToStderr};
const Saying kDownloadWriteFailed{"DownloadWriteFailed", "write failed", kJournalError,
                                  kToWindow | kToStderr};
const Saying kDownloadNotFreeToWrite{"DownloadNotFreeToWrite", "not a regular file free to write",
                                     kJournalError, kToWindow | kToStderr};
const Saying kDownloadNotInFull{"DownloadNotInFull", "not written in full", kJournalError,
                                kToWindow | kToStderr};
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
const Saying kSymbolicLinkNotFollowed{"SymbolicLinkNotFollowed", "a symbolic link (not followed)",
                                      kJournalError, kToWindow | kToStderr};
const Saying kLinkOnTheWay{"LinkOnTheWay", "a link or '..' on the way (not followed)", kJournalError,
                           kToWindow | kToStderr};
const Saying kRuntimeFolderProblem{"RuntimeFolderProblem", "{folder}: {why}", kJournalWarning, kToStderr};
const Saying kSymbolicLinkNotFolder{"SymbolicLinkNotFolder", "a symbolic link, not a directory",
                                    kJournalWarning, kToStderr};
const Saying kNotAFolder{"NotAFolder", "not a directory", kJournalWarning, kToStderr};
const Saying kFolderOfAnotherUser{
    "FolderOfAnotherUser", "owned by uid {owner}, not by this user (uid {user})", kJournalWarning, kToStderr};
const Saying kFolderModeUnchangeable{"FolderModeUnchangeable", "mode {mode} cannot be set to 0700: {error}",
                                     kJournalWarning, kToStderr};
// Sent as an event report by the assertion handler; the file is what follows the last "\".
const Saying kAssertionReport{"AssertionReport", "{file}(line {line}: {build})", kJournalError,
                              kToEventReport};
}  // namespace says

namespace {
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

Said Fill(const Saying& saying, std::initializer_list<SayingField> fields) {
    Said said{"", saying.priority};
    const std::string_view text = saying.text;
    size_t at = 0;
    while (at < text.size()) {
        const size_t open = text.find('{', at);
        const size_t close = open == std::string_view::npos ? open : text.find('}', open);
        if (close == std::string_view::npos) {
            said.text.append(text.substr(at));
            break;
        }
        said.text.append(text.substr(at, open - at));
        const std::string_view name = text.substr(open + 1, close - open - 1);
        const SayingField* given = nullptr;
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

const Saying* const* AllSayings(size_t* count) {
    *count = sizeof kAll / sizeof kAll[0];
    return kAll;
}
