/*
 * Tracks the tablet applications this launcher started and sees their end without blocking.
 * Started records a pid with its start tick, and Newest reports the last one still tracked. Each
 * Reap polls children in start order and removes at most one that is gone, and DescribeEnd turns
 * that end into text.
 */
#include "QUILLON/core/tabletchild.h"

#include <sys/wait.h>

#include <cerrno>

#include "COMMON/BM_OS/fdio.h"

void TabletChild::Started(pid_t pid, uint32_t now) {
    // A non-positive pid is not tracked.
    if (pid > 0) {
        children_.push_back({pid, now});
    }
}

std::optional<TabletChild::Launched> TabletChild::Newest() const {
    if (children_.empty()) {
        return std::nullopt;
    }
    return Launched{children_.back().pid, children_.back().startedAt};
}

std::optional<TabletEnd> TabletChild::Reap(uint32_t now) {
    for (auto it = children_.begin(); it != children_.end(); ++it) {
        int status = 0;
        const pid_t got = RetryInterrupted([&] { return waitpid(it->pid, &status, WNOHANG); });
        if (got == 0) {
            continue;  // still running
        }
        const Child child = *it;
        // It returns right after the erase, so the invalidated iterator is never advanced; the
        // children after it are polled on later calls.
        children_.erase(it);
        // A failed wait or a stop/continue status drops the child without reporting an end.
        if (got < 0 || (!WIFEXITED(status) && !WIFSIGNALED(status))) {
            return std::nullopt;  // not ours any more: nothing to tell
        }
        TabletEnd end;
        end.signalled = WIFSIGNALED(status);
        end.code = end.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
        // Unsigned subtraction keeps the run time right across a tick wrap.
        end.runMs = now - child.startedAt;
        return end;
    }
    return std::nullopt;
}

Said DescribeEnd(const TabletEnd& end) {
    const std::string code = std::to_string(end.code);
    // Whole seconds, truncated: a runMs of 2999 shows as "2".
    const std::string seconds = std::to_string(end.runMs / 1000);
    if (end.signalled) {
        return Fill(says::kTorvixKilled, {{"signal", code}, {"seconds", seconds}});
    }
    return Fill(end.code == 0 ? says::kTorvixExitedCleanly : says::kTorvixExited,
                {{"code", code}, {"seconds", seconds}});
}
