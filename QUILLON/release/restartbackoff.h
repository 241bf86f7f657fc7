// The growing pause between attempts that keep failing: the tablet application ending soon
// after each start, downloads that fail or leave the wrong version behind, a gateway link that
// breaks as soon as it is made. Pure rules on tick counts (and random values) handed in, so the
// whole table can be tested without waiting.
#pragma once

#include <cstdint>
#include <functional>

class RestartBackoff {
public:
    static constexpr uint32_t kFirstPauseMs = 10000;
    static constexpr uint32_t kMaxPauseMs = 300000;
    static constexpr uint32_t kQuickRunMs = 10000;  // a run shorter than this is a failure
    static constexpr uint32_t kGoodRunMs = 60000;   // a run longer than this clears the count
    // The one rule of "keeps crashing": this many quick ends in a row pause the next start and
    // roll a new release back.
    static constexpr uint32_t kQuickEndsInARow = 3;

    // How the pause grows and what a run is.
    struct Rule {
        uint32_t failuresBeforePause = 0;  // failures in a row that pass without a pause
        uint32_t firstPauseMs = kFirstPauseMs;
        uint32_t growthPercent = 200;  // each further failure: the pause times this / 100
        uint32_t maxPauseMs = kMaxPauseMs;
        // Each pause is drawn within +- this share of the grown one (never above maxPauseMs), so
        // that many clients failing together do not retry in step.
        uint32_t jitterPercent = 0;
        uint32_t quickRunMs = kQuickRunMs;
        uint32_t goodRunMs = kGoodRunMs;
    };
    // Uniformly distributed 32-bit values, drawn once per pause when there is jitter.
    using RandomSource = std::function<uint32_t()>;

    // `failuresBeforePause`: how many failures in a row pass without a pause (the pause begins
    // with the next one). `firstPauseMs` is the first pause; each further failure doubles it,
    // up to kMaxPauseMs.
    RestartBackoff(uint32_t failuresBeforePause, uint32_t firstPauseMs = kFirstPauseMs);
    // Any rule; `random` is needed only with jitter (without one there is none).
    RestartBackoff(const Rule& rule, RandomSource random);

    // Counts one failure at tick `now`; returns the pause now in force (0: none).
    uint32_t Fail(uint32_t now);
    // A run of `runMs` that ended at `now`: shorter than the rule's quick run is a failure
    // (returns the pause), longer than its good run clears the count, anything between changes
    // nothing.
    uint32_t RunEnded(uint32_t runMs, uint32_t now);
    // Clears the count and any pause.
    void Reset();
    // Ends the pause in force but keeps the count: a next failure pauses as long as it would have.
    void EndPause() { pauseMs_ = 0; }
    // True once the pause before jitter has grown to the rule's longest.
    bool AtLongest() const;
    // True when no pause is in force at tick `now`.
    bool Ready(uint32_t now) const;
    // Milliseconds of the pause left at tick `now` (0: none in force).
    uint32_t MsLeft(uint32_t now) const;

    uint32_t Failures() const { return failures_; }
    uint32_t PauseMs() const { return pauseMs_; }

private:
    // The pause for the present count, before jitter.
    uint64_t GrownPauseMs() const;

    Rule rule_;
    RandomSource random_;
    uint32_t failures_ = 0;
    uint32_t pauseMs_ = 0;
    uint32_t failedAt_ = 0;
};

// The first pause in force: RestartBackoff::kFirstPauseMs, or QUILLON_BACKOFF_MS (0..300000)
// when QUILLON_TEST=1 is also set, so that end-to-end tests need not wait 10 s per pause.
uint32_t FirstBackoffPauseMs();
