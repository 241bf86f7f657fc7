// Standard error as the journal sees it: every line the program writes there goes through
// WriteStderrSaid, so that under a service manager each carries its catalogue priority.
#pragma once

#include <string>

// True when `fd` is the journal's stream named by `journalStream` (JOURNAL_STREAM's
// "<device>:<inode>", both decimal): then lines may carry the "<N>" priority prefix. False for a
// null, malformed or different value, so that anything else sees the lines unchanged.
bool IsJournalStream(const char* journalStream, int fd);

// True when standard error is the journal (JOURNAL_STREAM, looked at once).
bool StderrIsJournal();

// Writes `text` and a line feed to standard error in one write, prefixed "<priority>" when it is
// the journal. A closed standard error is ignored. Blocks as write(2) does.
void WriteStderrSaid(const std::string& text, int priority);
