/*
 * Decides once whether standard error is the journal by comparing JOURNAL_STREAM's "device:inode"
 * with fstat of descriptor 2, and only then prefixes each line with "<priority>".
 */
#include "COMMON/BM_OS/journalstream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "COMMON/BM_OS/fdio.h"

bool IsJournalStream(const char* journalStream, int fd) {
    if (journalStream == nullptr) {
        return false;
    }
    unsigned long long device = 0;
    unsigned long long inode = 0;
    int used = 0;
    // %n records how much was consumed, so trailing text such as "8:12x" is refused; the
    // first-character check refuses a sign or leading space that sscanf would accept.
    if (std::sscanf(journalStream, "%llu:%llu%n", &device, &inode, &used) != 2 ||
        journalStream[used] != '\0' || journalStream[0] < '0' || journalStream[0] > '9') {
        return false;
    }
    struct stat st {};
    return fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

bool StderrIsJournal() {
    static const bool journal = IsJournalStream(std::getenv("JOURNAL_STREAM"), STDERR_FILENO);
    return journal;
}

void WriteStderrSaid(const std::string& text, int priority) {
    std::string line = StderrIsJournal() ? "<" + std::to_string(priority) + ">" + text : text;
    line.push_back('\n');
    WriteAll(STDERR_FILENO, line.data(), line.size());  // a closed stderr must not disturb the launcher
}
