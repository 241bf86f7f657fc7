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

}  // namespace
