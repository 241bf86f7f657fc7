// LinkPacing: the gateway link's back-off. A connection that breaks within 10 s of being made,
// one refused, or one broken by a protocol fault is a failed attempt; after one the next attempt
// (discovery included) waits 1 s, then about 1.6 times longer per further failure, +-20 % at
// random so that many tablets do not fall into step, at most 30 s. A connection that held for a
// minute or a completed version check clears the count; a link this program let go changes
// nothing, and a link lost after ten healthy seconds is attempted again at once. The pause is
// announced by one line per change of the count until the pause is at its longest, then once per
// change of cause and every ten minutes.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "COMMON/BM_COMM/linkgate.h"
#include "COMMON/BM_TEXT/saying.h"
#include "QUILLON/release/restartbackoff.h"

class LinkPacing final : public LinkGate {
public:
    static constexpr uint32_t kFirstPauseMs = 1000;
    static constexpr uint32_t kGrowthPercent = 160;
    static constexpr uint32_t kLongestPauseMs = 30000;
    static constexpr uint32_t kJitterPercent = 20;
    static constexpr uint32_t kSummaryMs = 600000;  // at the longest pause, a line this often

    // The link's rule for RestartBackoff.
    static RestartBackoff::Rule Rule();
    // `random` draws the jitter; without one, a generator seeded by the system.
    explicit LinkPacing(RestartBackoff::RandomSource random = {});

    // LinkGate.
    bool MayAttempt(uint32_t now) override;
    void LinkEnded(const LinkEnd& end, uint32_t now) override;
    // Milliseconds from tick `now` until the next attempt may be made (0: now).
    uint32_t MsUntilAttempt(uint32_t now) const { return backoff_.MsLeft(now); }
    // False from a link's end until the client next asks: its loss is still to be announced.
    bool Asked() const { return asked_; }

    // A version check completed: the link works, the count is cleared.
    void VersionChecked() { backoff_.Reset(); }
    // The menu's "Startup Defaults": the next attempt is made at once (the count stays).
    void EndWait() { backoff_.EndPause(); }

    // The line due since the last call, if any, for tick `now` at wall time `wall`:
    // "Gateway link failed 4 times (message larger than the buffer): next try at 10:42:07".
    // It waits until the client has asked for an attempt, so that it follows the client's
    // announcement of the lost link.
    std::optional<Said> TakeLine(uint32_t now, time_t wall);
    // The pause now in force, as that line says it (empty when none is at tick `now`).
    Said Describe(uint32_t now, time_t wall) const;
    // The same line for a next try at wall time `nextTry`.
    Said DescribeUntil(time_t nextTry) const;

    uint32_t Failures() const { return backoff_.Failures(); }
    const char* Cause() const { return LinkBreakText(cause_); }

private:
    RestartBackoff backoff_;
    LinkBreak cause_ = LinkBreak::kClosedHere;
    bool lineDue_ = false;
    bool asked_ = true;     // MayAttempt was called since the last end
    bool written_ = false;  // a line was written since the count was last cleared
    LinkBreak writtenCause_ = LinkBreak::kClosedHere;
    uint32_t writtenAt_ = 0;
};
