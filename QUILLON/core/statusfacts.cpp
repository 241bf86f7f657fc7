/*
 * Builds the status report's StatusSnapshot from the launcher's state and turns loop ticks into
 * wall-clock seconds. Gather first rebases the tick-to-wall mapping. It then reads the gateway
 * link, the application's run state, the pauses and downloads, the signature policy and the
 * rollback state, turning the program's 8-bit and UTF-16 texts into UTF-8. Between calls it keeps
 * the previous connected and running flags, so a since-time is taken only when one of them turns
 * on. It also caches the installed file's version, read again when its key changes or after
 * kFileVersionMs.
 */
#include "QUILLON/core/statusfacts.h"

#include <algorithm>

#include "COMMON/BM_COMM/bmserver.h"
#include "COMMON/BM_COMM/socketutil.h"
#include "COMMON/BM_OS/devicepath.h"
#include "COMMON/BM_UI/uitext.h"
#include "COMMON/BM_UTIL/utf8.h"
#include "QUILLON/core/launcher.h"
#include "QUILLON/core/tabletchild.h"
#include "QUILLON/core/tabletops.h"
#include "QUILLON/core/torvix.h"
#include "QUILLON/release/releasekeeper.h"
#include "QUILLON/release/updatetrust.h"

namespace {
// The program's 8-bit texts (a gateway's or the device's name) map byte b to code point b.
std::string EightBitToUtf8(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // The cast keeps bytes above 127 from going negative where char is signed, so byte 0xE9
        // stays code point 233 (two UTF-8 bytes) rather than -23.
        AppendUtf8(out, static_cast<unsigned char>(c));
    }
    return out;
}

std::string Utf8Of(const BmString& text) {
    BmString copy(text);  // WideText converts in place
    return Utf16ToUtf8(std::u16string(copy.WideText()));
}

// The core's versions read "UNKNOWN" until a check has read them.
std::string VersionOf(const BmString& version) {
    const std::string text = Utf8Of(version);
    // An empty result stands for an unknown version, so callers test empty(); Gather then falls
    // back to reading the installed file itself.
    return text == says::kPanelUnknownVersion.text ? std::string() : text;
}

// Empty without a trust object; otherwise one of four texts (checking off, no keys, one key,
// several keys), each naming the folder.
std::string SignaturePolicy(const UpdateTrust* trust) {
    if (trust == nullptr) {
        return {};
    }
    if (!trust->CheckingOn()) {
        return Fill(says::kStatusSignaturesOff, {{"folder", trust->Folder()}}).text;
    }
    // Checking is on but no key was loaded: this is reported as unreadable keys, not as signed by
    // zero keys.
    if (trust->KeyCount() == 0) {
        return Fill(says::kStatusKeysUnreadable, {{"folder", trust->Folder()}}).text;
    }
    // The count picks the wording, e.g. 3 keys fills kStatusSignedByKeys with count "3".
    return Fill(trust->KeyCount() == 1 ? says::kStatusSignedByOneKey : says::kStatusSignedByKeys,
                {{"count", std::to_string(trust->KeyCount())}, {"folder", trust->Folder()}})
        .text;
}

// Joins with "; " the on-state, then any kept previous version, any trial and any refused version,
// in that order.
std::string RollbackState(const ReleaseKeeper* keeper) {
    if (keeper == nullptr) {
        return {};
    }
    const ReleaseGuard& guard = keeper->Guard();
    if (!guard.Enabled()) {
        return says::kStatusOff.text;
    }
    std::string state = says::kStatusOn.text;
    if (!guard.PreviousVersion().empty()) {
        state += "; " + Fill(says::kStatusPreviousKept, {{"version", guard.PreviousVersion()}}).text;
    }
    if (const auto& trial = guard.Trial()) {
        // A trial with exactly one quick end uses the singular text.
        state += "; " + Fill(trial->quickEnds == 1 ? says::kStatusOnTrialOnce : says::kStatusOnTrial,
                             {{"version", trial->version}, {"count", std::to_string(trial->quickEnds)}})
                            .text;
    }
    if (const auto& refused = guard.Refused()) {
        state +=
            "; " +
            Fill(says::kStatusRefusing, {{"version", refused->version}, {"reason", refused->reason}}).text;
    }
    return state;
}

// `once` for a count of 1, else `many`, with the count filled in.
std::string Counted(uint32_t n, const Saying& once, const Saying& many) {
    return Fill(n == 1 ? once : many, {{"count", std::to_string(n)}}).text;
}
}  // namespace

int64_t StatusFacts::WallOf(uint32_t tick) const {
    // The difference is taken unsigned and then read as signed, so a wrapped tick still counts
    // forward: with base 4294967000 and tick 704, the offset is 1000 ms, or base wall + 1.
    const auto offset = static_cast<int32_t>(tick - baseTick_);  // signed: before or after the base
    // The division truncates toward zero, so an offset of -1500 ms gives -1 s.
    return baseWall_ + offset / 1000;
}

void StatusFacts::Rebase(uint32_t now, time_t wall) {
    constexpr int64_t kDriftS = 2;
    // The base is kept unless the mapped tick and the wall clock differ by more than 2 s either
    // way, e.g. a clock set 60 s forward; smaller drift keeps past times steady.
    if (!based_ || WallOf(now) - static_cast<int64_t>(wall) > kDriftS ||
        static_cast<int64_t>(wall) - WallOf(now) > kDriftS) {
        baseTick_ = now;
        baseWall_ = static_cast<int64_t>(wall);
        based_ = true;
    }
}

StatusSnapshot StatusFacts::Gather(Launcher& launcher, uint32_t now, time_t wall) {
    // This is done first, so that every WallOf in this pass uses one base.
    Rebase(now, wall);
    StatusSnapshot s;
    BmServer* client = launcher.GatewayClient();
    s.connected = launcher.Connected();
    if (client != nullptr) {
        s.gatewayName = EightBitToUtf8(client->Connection().GatewayName());
        const sockaddr_in& address = client->Connection().GatewayAddress();
        // A zero address means none is known, and the field stays empty.
        if (address.sin_addr.s_addr != 0) {
            s.gatewayAddress = Utf8Of(AddressText(address));
        }
        s.deviceName = EightBitToUtf8(client->GetName());
    }
    // The since-time is taken only on a false-to-true change, and the member keeps its old value
    // after a disconnect until the next connect.
    if (s.connected && !wasConnected_) {
        connectedSince_ = WallOf(now);
    }
    wasConnected_ = s.connected;
    // The kept since-time is shown only while connected.
    s.connectedSince = s.connected ? connectedSince_ : std::nullopt;

    s.installedVersion = VersionOf(launcher.localVersion);
    if (s.installedVersion.empty()) {
        const auto& download = launcher.Pacing().LastDownload();
        // The key is the last download's tick (0 when there is none) and the running flag; a
        // change in either forces a fresh read.
        const std::pair<uint32_t, bool> key{download ? download->at : 0, launcher.appRunning == 1};
        // On the first call the key is unset, so the file is always read then. The unsigned
        // subtraction stays correct across a tick wrap.
        if (fileVersionKey_ != key || now - fileVersionAt_ >= kFileVersionMs) {
            BmString read;
            // A failed read leaves the version empty until the next read.
            fileVersion_ = launcher.Tablet().LocalVersion(&read) ? VersionOf(read) : std::string();
            fileVersionAt_ = now;
            fileVersionKey_ = key;
        }
        s.installedVersion = fileVersion_;
    }
    s.gatewayVersion = VersionOf(launcher.gatewayVersion);
    s.appRunning = launcher.appRunning == 1;
    const std::optional<TabletChild::Launched> newest = launcher.Children().Newest();
    if (s.appRunning && !wasRunning_) {
        // The newest child's start tick gives the since-time when there is one, else the tick of
        // this pass.
        runningSince_ = WallOf(newest ? newest->at : now);
    }
    wasRunning_ = s.appRunning;
    // A start is held for a moment while the application takes its mutex: starting, not gone.
    s.appStarting = !s.appRunning && newest && launcher.ChecksHeldMs() > 0;
    if (s.appRunning) {
        s.appSince = runningSince_;
    }
    if ((s.appRunning || s.appStarting) && newest) {
        // A pid is shown only while the application runs or is starting.
        s.appPid = static_cast<long>(newest->pid);
    }
    const LaunchPacing& pacing = launcher.Pacing();
    if (const auto& end = pacing.LastEnd()) {
        s.appLastEnd = DescribeEnd(end->end).text;
        s.appLastEndAt = WallOf(end->at);
    }
    const uint32_t startLeft = pacing.StartPauseMs(now);
    const uint32_t downloadLeft = pacing.DownloadPauseMs(now);
    std::string pause;
    if (startLeft > 0) {
        // Both pauses share one line, joined by "; ".
        pause = Counted(pacing.QuickEnds(), says::kStatusStartPauseOnce, says::kStatusStartPause);
    }
    if (downloadLeft > 0) {
        pause +=
            (pause.empty() ? "" : "; ") +
            Counted(pacing.DownloadFailures(), says::kStatusDownloadPauseOnce, says::kStatusDownloadPause);
    }
    if (!pause.empty()) {
        s.pause = pause;
        // The end time uses the longer pause: with 3000 ms of start pause and 8000 ms of download
        // pause left, it is now + 8000.
        s.pauseUntil = WallOf(now + std::max(startLeft, downloadLeft));
    }
    // The next try's time from its tick, so that the line stays the same while the pause lasts.
    if (const uint32_t linkLeft = launcher.Link().MsUntilAttempt(now); !s.connected && linkLeft > 0) {
        s.linkPauseUntil = WallOf(now + linkLeft);
        s.linkPause = launcher.Link().DescribeUntil(static_cast<time_t>(*s.linkPauseUntil)).text;
    }
    if (const auto& download = pacing.LastDownload()) {
        s.lastDownloadAt = WallOf(download->at);
        s.lastDownloadResult =
            download->ok ? says::kStatusDownloadInstalled.text : says::kStatusDownloadFailed.text;
        s.lastDownloadCause = download->cause;
    }
    s.monitorMode = launcher.monitorMode != 0;
    s.devMode = launcher.devMode != 0;
    if (const PendingUpdate& pending = launcher.Pending(); pending.Pending()) {
        s.updatePending = EightBitToUtf8(pending.Version());
        s.updatePendingSince = pending.Since();
        s.updatePendingCause = pending.Cause();
    }
    s.signaturePolicy = SignaturePolicy(launcher.Trust());
    const std::string installed = DeviceFilePath(TorvixPath(launcher.DevMode()).NarrowText());
    if (const auto floor = launcher.Trust()->FloorOf(installed)) {
        s.versionFloor = floor->signedAt;
        s.versionFloorOf = floor->version;
        s.versionFloorAhead = floor->signedAt > static_cast<int64_t>(wall);
    }
    if (const ReleaseKeeper* keeper = launcher.MadeReleases()) {
        if (const auto& refused = keeper->Guard().DownloadRefused()) {
            s.refusedUpdate =
                Fill(says::kStatusRefusedUpdate, {{"version", refused->version}, {"reason", refused->reason}})
                    .text;
        }
    }
    // The keeper as the core made it (asking the core would make one, with status lines).
    s.rollbackState = RollbackState(launcher.MadeReleases());
    return s;
}
