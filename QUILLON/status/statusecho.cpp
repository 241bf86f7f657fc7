/*
 * Turns status-log lines into single lines on standard error and keeps a repeating line from
 * flooding it. StatusEchoText flattens a BmString, narrow or wide, into one line; EchoStatusLine
 * passes it through one shared RepeatCollapser whose writer goes to standard error, and
 * TickStatusEcho lets the loop flush a held count when no new line arrives. EchoSaid writes past
 * the collapser.
 */
#include "QUILLON/status/statusecho.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "COMMON/BM_OS/bmclock.h"
#include "COMMON/BM_OS/journalstream.h"
#include "COMMON/BM_UTIL/utf8.h"

namespace {
void AppendUnit(std::string& out, uint32_t unit) {
    // Control units and DEL become '?', so a stray line feed cannot split one status line into two
    // output lines.
    if (unit < 0x20 || unit == 0x7F) {
        out.push_back('?');
    } else if (unit <= 0xFF) {
        out.push_back(static_cast<char>(unit));
    } else {
        // Surrogate halves are written one by one; a status line is for reading, not parsing.
        AppendUtf8(out, unit);
    }
}
}  // namespace

std::string StatusEchoText(const BmString& line) {
    std::string out;
    int32_t count = line.Length();
    const void* buffer = line.Buffer();
    if (count <= 0 || buffer == nullptr) {
        return out;
    }
    const bool wide = line.Form() == Wide;
    auto unitAt = [&](int32_t i) -> uint32_t {
        return wide ? static_cast<const char16_t*>(buffer)[i]
                    : static_cast<unsigned char>(static_cast<const char*>(buffer)[i]);
    };
    // Only one trailing line feed is dropped; an earlier one becomes '?' below.
    if (unitAt(count - 1) == '\n') {
        --count;
    }
    out.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        AppendUnit(out, unitAt(i));
    }
    return out;
}

void RepeatCollapser::Line(const std::string& text, uint32_t now, int priority) {
    if (haveLast_ && text == last_) {
        // The first repeat starts the hold clock: with kSummaryMs at 60000, a line first repeated
        // at tick 1000 has its count written by a Tick at or after 61000.
        if (repeats_++ == 0) {
            heldSince_ = now;
        }
        Tick(now);
        return;
    }
    WriteCount();
    writer_(text, priority);
    last_ = text;
    lastPriority_ = priority;
    haveLast_ = true;
}

void RepeatCollapser::Tick(uint32_t now) {
    // The unsigned subtraction keeps the elapsed time right across a wrap of the tick counter.
    if (repeats_ > 0 && now - heldSince_ >= kSummaryMs) {
        WriteCount();
    }
}

void RepeatCollapser::WriteCount() {
    if (repeats_ == 0) {
        return;
    }
    // The count is said at the priority of the line it counts, not at its entry's.
    writer_(Fill(repeats_ == 1 ? says::kRepeatedOnce : says::kRepeated,
                 {{"line", last_}, {"count", std::to_string(repeats_)}})
                .text,
            lastPriority_);
    repeats_ = 0;
}

std::string JournalLine(const Said& said, bool journal) {
    if (!journal) {
        return said.text;
    }
    return "<" + std::to_string(said.priority) + ">" + said.text;
}

namespace {
RepeatCollapser& StderrEcho() {
    static RepeatCollapser echo(
        [](const std::string& line, int priority) { WriteStderrSaid(line, priority); });
    return echo;
}
}  // namespace

void EchoStatusLine(const BmString& line, int priority) {
    StderrEcho().Line(StatusEchoText(line), GetTickCount(), priority);
}

void EchoSaid(const Said& said) {
    WriteStderrSaid(said.text, said.priority);
}

void TickStatusEcho() {
    StderrEcho().Tick(GetTickCount());
}
