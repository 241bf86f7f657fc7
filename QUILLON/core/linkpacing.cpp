/*
 * Puts the gateway link's gate on a RestartBackoff with the link's rule and a jitter source.
 * MayAttempt records that the client has asked. LinkEnded sorts the end by cause, updates the
 * count and decides whether a line is due. TakeLine hands that line out only after the client has
 * asked again, and Describe gives the next try as a local clock time.
 */
#include "QUILLON/core/linkpacing.h"

#include <memory>
#include <random>
#include <string>
#include <utility>

namespace {
// "10:42:07", local time.
std::string ClockOf(time_t wall) {
    tm local{};
    // "?" remains when localtime_r fails.
    char text[16] = "?";
    if (localtime_r(&wall, &local) != nullptr) {
        std::strftime(text, sizeof text, "%H:%M:%S", &local);
    }
    return text;
}

RestartBackoff::RandomSource SystemRandom() {
    // The lambda holds a shared_ptr, so every copy of it draws from one generator state.
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    return [engine] { return static_cast<uint32_t>((*engine)()); };
}
}  // namespace

RestartBackoff::Rule LinkPacing::Rule() {
    RestartBackoff::Rule rule;
    // Zero failures before pausing: the first failed attempt already begins a 1 s pause.
    rule.failuresBeforePause = 0;
    rule.firstPauseMs = kFirstPauseMs;
    rule.growthPercent = kGrowthPercent;
    rule.maxPauseMs = kLongestPauseMs;
    rule.jitterPercent = kJitterPercent;
    return rule;  // quick and good runs as for the application: 10 s and a minute
}

LinkPacing::LinkPacing(RestartBackoff::RandomSource random)
    : backoff_(Rule(), random ? std::move(random) : SystemRandom()) {}

bool LinkPacing::MayAttempt(uint32_t now) {
    asked_ = true;
    return backoff_.Ready(now);
}

void LinkPacing::LinkEnded(const LinkEnd& end, uint32_t now) {
    asked_ = false;
    // The count and whether the pause is at its longest are taken before the update, so the steps
    // below can tell what this end changed.
    const uint32_t before = backoff_.Failures();
    const bool wasLongest = backoff_.AtLongest();
    if (end.cause == LinkBreak::kClosedHere) {
        // Let go here: no failure, but a minute's connection still counts as a good one.
        if (end.heldMs > RestartBackoff::kGoodRunMs) {
            backoff_.Reset();
        }
    } else if (end.cause == LinkBreak::kRefused || IsProtocolFault(end.cause)) {
        backoff_.Fail(now);
    } else {
        backoff_.RunEnded(end.heldMs, now);
    }
    // Once the count is cleared, the written state is forgotten too, so the next failure writes a
    // line again.
    if (backoff_.Failures() == 0) {
        written_ = lineDue_ = false;
        return;
    }
    // If the count did not change, for example a link let go here that held under a minute, no
    // line is due.
    if (backoff_.Failures() == before) {
        return;
    }
    const bool causeChanged = !written_ || end.cause != writtenCause_;
    // Unsigned subtraction gives the elapsed ticks even across a wrap of the tick counter.
    const bool summaryDue = now - writtenAt_ >= kSummaryMs;
    cause_ = end.cause;
    // Below the longest pause every new failure writes a line. At 30 s, only a new cause or ten
    // minutes since the last line writes one.
    if (!wasLongest || causeChanged || summaryDue) {
        lineDue_ = true;
        written_ = true;
        writtenCause_ = end.cause;
        writtenAt_ = now;
    }
}

std::optional<Said> LinkPacing::TakeLine(uint32_t now, time_t wall) {
    if (!lineDue_ || !asked_) {
        return std::nullopt;
    }
    lineDue_ = false;
    Said line = Describe(now, wall);
    // If the pause ended before the line was taken, Describe is empty and nothing is returned.
    return line.text.empty() ? std::nullopt : std::optional<Said>(std::move(line));
}

Said LinkPacing::Describe(uint32_t now, time_t wall) const {
    const uint32_t left = backoff_.MsLeft(now);
    if (left == 0) {
        return Said{"", kJournalInfo};
    }
    // Seconds are rounded up, so the clock time shown is never before the try.
    return DescribeUntil(wall + static_cast<time_t>((left + 999) / 1000));
}

Said LinkPacing::DescribeUntil(time_t nextTry) const {
    const uint32_t n = backoff_.Failures();
    return Fill(n == 1 ? says::kLinkFailedOnce : says::kLinkFailedTimes,
                {{"count", std::to_string(n)}, {"cause", LinkBreakText(cause_)}, {"time", ClockOf(nextTry)}});
}
