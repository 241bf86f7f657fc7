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
    if (unitAt(count - 1) == '\n') {
        --count;
    }
    out.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        AppendUnit(out, unitAt(i));
    }
    return out;
}

void RepeatCollapser::Line(const std::string& text, uint32_t now) {
    if (haveLast_ && text == last_) {
        if (repeats_++ == 0) {
            heldSince_ = now;
        }
        Tick(now);
        return;
    }
    WriteCount();
    writer_(text);
    last_ = text;
    haveLast_ = true;
}

void RepeatCollapser::Tick(uint32_t now) {
    if (repeats_ > 0 && now - heldSince_ >= kSummaryMs) {
        WriteCount();
    }
}

void RepeatCollapser::WriteCount() {
    if (repeats_ == 0) {
        return;
    }
    writer_(last_ + " (repeated " + std::to_string(repeats_) + (repeats_ == 1 ? " time)" : " times)"));
    repeats_ = 0;
}

namespace {
struct PriorityRule {
    enum Match { kPrefix, kContains } match;
    const char* text;
    int priority;
};

// First match wins, so the specific errors come before the general warnings ("Download failed
// (...): next try in 10 s" is an error, "Version still differs ...: next try in" a warning).
constexpr PriorityRule kPriorityRules[] = {
    {PriorityRule::kPrefix, "ERROR: ", kJournalError},
    {PriorityRule::kPrefix, "Download failed", kJournalError},
    {PriorityRule::kPrefix, "Error Loading Torvix", kJournalError},
    {PriorityRule::kPrefix, "Roll back failed: ", kJournalError},
    {PriorityRule::kContains, "no valid signature", kJournalError},
    {PriorityRule::kContains, ": back to ", kJournalError},  // a release rolled back
    {PriorityRule::kContains, "refused", kJournalError},
    {PriorityRule::kContains, "rolled back", kJournalError},  // a refusal that stands
    {PriorityRule::kContains, ": no previous version to go back to", kJournalError},
    {PriorityRule::kContains, ": next try in ", kJournalWarning},
    {PriorityRule::kContains, ": next start in ", kJournalWarning},
    {PriorityRule::kPrefix, "Disconnected from gateway.", kJournalWarning},
    {PriorityRule::kPrefix, "Gateway link failed ", kJournalWarning},
    {PriorityRule::kPrefix, "Error Getting Version Info From Gateway", kJournalWarning},
    {PriorityRule::kPrefix, "Torvix killed by signal ", kJournalWarning},
    {PriorityRule::kPrefix, "Torvix exited with code ", kJournalWarning},  // code 0: see above
    {PriorityRule::kPrefix, "quillon: ", kJournalWarning},
};

bool Applies(const PriorityRule& rule, const std::string& line) {
    return rule.match == PriorityRule::kPrefix ? line.rfind(rule.text, 0) == 0
                                               : line.find(rule.text) != std::string::npos;
}
}  // namespace

int JournalPriority(const std::string& line) {
    // Discovery lines carry a gateway's name, which must not be able to raise its own line.
    if (line.rfind("Torvix exited with code 0 ", 0) == 0 || line.rfind("Ping From ", 0) == 0 ||
        line.rfind("Wrong System, ", 0) == 0) {
        return kJournalInfo;
    }
    for (const PriorityRule& rule : kPriorityRules) {
        if (Applies(rule, line)) {
            return rule.priority;
        }
    }
    return kJournalInfo;
}

std::string JournalLine(const std::string& line, bool journal) {
    if (!journal) {
        return line;
    }
    return "<" + std::to_string(JournalPriority(line)) + ">" + line;
}

namespace {
// `priority` -1: a line without a catalogue entry, whose text decides (JournalPriority).
void WriteStderrLine(const std::string& line, int priority) {
    WriteStderrSaid(line, priority < 0 ? JournalPriority(line) : priority);
}

// The priorities of the line being taken and of the last one written: a count of repeats is
// written at the priority of the line it counts (-1: the line's text decides).
struct EchoPriority {
    std::string taking;
    int takingPriority = -1;
    int written = -1;
};

EchoPriority& Priorities() {
    static EchoPriority priorities;
    return priorities;
}

RepeatCollapser& StderrEcho() {
    static RepeatCollapser echo([](const std::string& line) {
        EchoPriority& p = Priorities();
        if (line == p.taking) {
            p.written = p.takingPriority;
        }
        WriteStderrLine(line, p.written);
    });
    return echo;
}
}  // namespace

void EchoStatusLine(const BmString& line, int priority) {
    EchoPriority& p = Priorities();
    p.taking = StatusEchoText(line);
    p.takingPriority = priority;
    StderrEcho().Line(p.taking, GetTickCount());
}

void EchoDiagnosticLine(const std::string& line) {
    WriteStderrLine(line, -1);
}

void EchoSaid(const Said& said) {
    WriteStderrLine(said.text, said.priority);
}

void EchoDiagnosticLine(const std::string& line, int priority) {
    WriteStderrLine(line, priority);
}

void TickStatusEcho() {
    StderrEcho().Tick(GetTickCount());
}
