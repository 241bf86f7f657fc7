/*
 * Turns a count of failures in a row into a pause before the next attempt. Fail and RunEnded raise
 * or clear the count, GrownPauseMs derives the pause from it, and Ready and MsLeft compare a tick
 * handed in with the tick of the last failure.
 */
#include "QUILLON/release/restartbackoff.h"

#include <cstdint>
#include <utility>

#include "QUILLON/release/testoverrides.h"

namespace {
// Only the first two fields are set; growth (200 %), the maximum, no jitter and the run lengths
// stay at the Rule defaults.
RestartBackoff::Rule DoublingRule(uint32_t failuresBeforePause, uint32_t firstPauseMs) {
    RestartBackoff::Rule rule;
    rule.failuresBeforePause = failuresBeforePause;
    rule.firstPauseMs = firstPauseMs;
    return rule;
}
}  // namespace

RestartBackoff::RestartBackoff(uint32_t failuresBeforePause, uint32_t firstPauseMs)
    : rule_(DoublingRule(failuresBeforePause, firstPauseMs)) {}

RestartBackoff::RestartBackoff(const Rule& rule, RandomSource random)
    : rule_(rule), random_(std::move(random)) {}

uint64_t RestartBackoff::GrownPauseMs() const {
    if (failures_ <= rule_.failuresBeforePause) {
        return 0;
    }
    uint64_t pause = rule_.firstPauseMs;
    // With 0 free failures, a first pause of 10000 ms and growth of 200, failures 1, 2, 3 give
    // 10000, 20000 and 40000 ms. The loop stops once the pause reaches the maximum or is zero, so
    // the product cannot keep growing.
    for (uint32_t i = rule_.failuresBeforePause + 1; i < failures_ && pause != 0 && pause < rule_.maxPauseMs;
         ++i) {
        pause = pause * rule_.growthPercent / 100;
    }
    return pause < rule_.maxPauseMs ? pause : rule_.maxPauseMs;
}

bool RestartBackoff::AtLongest() const {
    return failures_ > rule_.failuresBeforePause && GrownPauseMs() >= rule_.maxPauseMs;
}

uint32_t RestartBackoff::Fail(uint32_t now) {
    // The count stops at UINT32_MAX instead of wrapping back to zero and ending the pause.
    if (failures_ < UINT32_MAX) {
        ++failures_;
    }
    failedAt_ = now;
    uint64_t pause = GrownPauseMs();
    if (pause > 0 && rule_.jitterPercent > 0 && random_) {
        // Uniform within [pause - span, pause + span].
        const uint64_t span = pause * rule_.jitterPercent / 100;
        // Multiplying a 32-bit draw by 2*span+1 and shifting by 32 gives 0..2*span; with span 1000
        // the pause lands anywhere in pause-1000..pause+1000.
        pause = pause - span + ((static_cast<uint64_t>(random_()) * (2 * span + 1)) >> 32);
    }
    pauseMs_ = static_cast<uint32_t>(pause < rule_.maxPauseMs ? pause : rule_.maxPauseMs);
    return pauseMs_;
}

uint32_t RestartBackoff::RunEnded(uint32_t runMs, uint32_t now) {
    if (runMs < rule_.quickRunMs) {
        return Fail(now);
    }
    if (runMs > rule_.goodRunMs) {
        Reset();
    }
    return 0;
}

void RestartBackoff::Reset() {
    failures_ = 0;
    pauseMs_ = 0;
}

bool RestartBackoff::Ready(uint32_t now) const {
    // Unsigned subtraction keeps the elapsed time right across a wrap of the tick counter.
    return pauseMs_ == 0 || now - failedAt_ >= pauseMs_;
}

uint32_t RestartBackoff::MsLeft(uint32_t now) const {
    return Ready(now) ? 0 : pauseMs_ - (now - failedAt_);
}

uint32_t FirstBackoffPauseMs() {
    return TestOverrideMs("QUILLON_BACKOFF_MS", RestartBackoff::kFirstPauseMs, RestartBackoff::kMaxPauseMs);
}
