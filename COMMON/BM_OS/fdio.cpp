/*
 * Runs each transfer through Loop, which repeats the call on the part not yet moved and retries
 * EINTR. It stops once count bytes have moved, the call returns 0, or the call fails. The
 * positioned variants add the running total to offset, so the file position never moves.
 */
#include "COMMON/BM_OS/fdio.h"

#include <unistd.h>

namespace {
// `step(done)` moves bytes from `done` on: > 0 moved, 0 end, < 0 failure (EINTR retried).
template <typename Step>
ssize_t Loop(size_t count, Step step) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = RetryInterrupted([&] { return step(done); });
        if (n < 0) {
            return -1;
        }
        // A zero return stops with a partial total. For reads that means the end of the file; for
        // the write functions the total falls short of count, which makes them return false.
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}
}  // namespace

ssize_t ReadFully(int fd, void* out, size_t count) {
    auto* to = static_cast<char*>(out);
    return Loop(count, [&](size_t done) { return read(fd, to + done, count - done); });
}

ssize_t ReadFullyAt(int fd, uint64_t offset, void* out, size_t count) {
    auto* to = static_cast<char*>(out);
    return Loop(count, [&](size_t done) {
        return pread(fd, to + done, count - done, static_cast<off_t>(offset + done));
    });
}

bool WriteAll(int fd, const void* data, size_t count) {
    const auto* from = static_cast<const char*>(data);
    return Loop(count, [&](size_t done) { return write(fd, from + done, count - done); }) ==
           static_cast<ssize_t>(count);
}

bool WriteAllAt(int fd, uint64_t offset, const void* data, size_t count) {
    const auto* from = static_cast<const char*>(data);
    return Loop(count, [&](size_t done) {
               return pwrite(fd, from + done, count - done, static_cast<off_t>(offset + done));
           }) == static_cast<ssize_t>(count);
}
