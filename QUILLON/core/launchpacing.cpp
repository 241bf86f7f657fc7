/*
 * Paces starts and downloads with two RestartBackoff counters. The run counter is built with
 * kQuickEndsBeforePause and the download counter with 0. A successful DownloadDone arms
 * verifyDownload_, so the next VersionSeen can count a version mismatch as a failed download.
 * Every VersionSeen call disarms it again. Each pause that begins is announced once through the
 * optional sink, and the last end and the last download are kept for the status report.
 */
#include "QUILLON/core/launchpacing.h"

#include "COMMON/BM_COMM/statussink.h"
#include "QUILLON/core/tabletchild.h"

namespace {
std::string Seconds(uint32_t ms) {
    // Rounds up to whole seconds, so that a pause is never shown shorter than it is: 1 ms gives "1
    // s", 40000 gives "40 s", 40001 gives "41 s".
    return std::to_string((ms + 999) / 1000) + " s";
}

void Say(StatusSink* sink, const Said& said) {
    if (sink != nullptr) {
        sink->Say(said);
    }
}
}  // namespace

LaunchPacing::LaunchPacing(uint32_t firstPauseMs)
    : runs_(kQuickEndsBeforePause, firstPauseMs), downloads_(0, firstPauseMs) {}

void LaunchPacing::TabletEnded(const TabletEnd& end, bool startNow, StatusSink* sink, uint32_t now) {
    Say(sink, DescribeEnd(end));
    lastEnd_ = EndSeen{end, now};
    // After a roll back, the quick-end count starts again and no pause line is shown.
    if (startNow) {
        runs_.Reset();
        return;
    }
    // RunEnded returns the pause it begins, or 0 when none. The line shows the run in whole
    // seconds cut down, so 2999 ms reads "2 s".
    const uint32_t pause = runs_.RunEnded(end.runMs, now);
    if (pause > 0) {
        Say(sink, Fill(says::kStartPause, {{"seconds", std::to_string(end.runMs / 1000)},
                                           {"times", std::to_string(runs_.Failures())},
                                           {"pause", Seconds(pause)}}));
    }
}

void LaunchPacing::DownloadDone(bool ok, const std::string& cause, StatusSink* sink, uint32_t now) {
    lastDownload_ = DownloadSeen{ok, cause, now};
    if (ok) {
        verifyDownload_ = true;
        return;
    }
    // A failed download disarms verification, so the next version check does not count the same
    // failure a second time.
    verifyDownload_ = false;
    const uint32_t pause = downloads_.Fail(now);
    if (pause > 0) {
        Say(sink, Fill(says::kDownloadPause,
                       {{"cause", cause.empty() ? std::string(says::kNoCauseKnown.text) : cause},
                        {"pause", Seconds(pause)}}));
    }
}

bool LaunchPacing::VersionSeen(bool matches, StatusSink* sink, uint32_t now) {
    // The flag is consumed by every call, so only the first check after a successful download can
    // count a mismatch.
    const bool afterDownload = verifyDownload_;
    verifyDownload_ = false;
    if (matches) {
        downloads_.Reset();
        return false;
    }
    // A mismatch with no download just before it is not a failed try: it starts no pause and
    // returns false.
    if (!afterDownload) {
        return false;
    }
    const uint32_t pause = downloads_.Fail(now);
    if (pause > 0) {
        Say(sink, Fill(says::kVersionStillDiffers, {{"pause", Seconds(pause)}}));
    }
    return true;
}

void LaunchPacing::Reset(uint32_t firstPauseMs) {
    *this = LaunchPacing(firstPauseMs);
}
