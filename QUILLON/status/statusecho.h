// Standard-error copy of the status log: the only way to read the log without a display.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "COMMON/BM_OS/journalstream.h"
#include "COMMON/BM_TEXT/saying.h"
#include "COMMON/BM_UTIL/bmstring.h"

// The stderr form of one status line: one trailing line feed (discovery lines carry one) is
// dropped, code units 1..255 become the byte of that value (the program's 8-bit mapping),
// larger ones UTF-8, and any other control byte '?', so that one status line is one output line.
std::string StatusEchoText(const BmString& line);

// Collapses runs of equal lines: a line equal to the one before it is counted, not written; the
// count is written as "<line> (repeated N times)", at the priority of the line it counts, when a
// different line comes, or by Tick once kSummaryMs have passed since the first line it holds. The
// window keeps every line; this only keeps a gateway that never answers from writing 16 lines a
// second to the journal.
class RepeatCollapser {
public:
    static constexpr uint32_t kSummaryMs = 60000;
    using Writer = std::function<void(const std::string& text, int priority)>;

    explicit RepeatCollapser(Writer writer) : writer_(std::move(writer)) {}
    // Takes one line (without its line feed) of journal priority `priority` at tick `now`;
    // writes what is due.
    void Line(const std::string& text, uint32_t now, int priority = kJournalInfo);
    // Writes the count when it has been held for kSummaryMs at tick `now`.
    void Tick(uint32_t now);

private:
    void WriteCount();

    Writer writer_;
    std::string last_;
    int lastPriority_ = kJournalInfo;
    bool haveLast_ = false;
    uint32_t repeats_ = 0;
    uint32_t heldSince_ = 0;
};

// The priority of a status line shown without a catalogue entry (StatusSink::ShowStatus): what
// it reads never raises it.
constexpr int kUnnamedLinePriority = kJournalInfo;

// `said` as written to a stream: with `journal`, prefixed "<N>" by its entry's priority.
std::string JournalLine(const Said& said, bool journal);

// Writes StatusEchoText(line) and a line feed to standard error in one write, collapsing
// repeats (RepeatCollapser on the program clock). When standard error is the journal (looked
// at once), each line carries the prefix of `priority`: its entry's, or kJournalInfo for a line
// that comes without one.
void EchoStatusLine(const BmString& line, int priority);
// Writes a repeat count held for a minute; called from the loop so the count shows even when
// the repeating stops without another line.
void TickStatusEcho();

// Writes a line of the catalogue to standard error at its entry's priority (under the journal);
// never collapsed.
void EchoSaid(const Said& said);
