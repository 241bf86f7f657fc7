// Whole reads and writes on a descriptor, and the one retry of a call a signal interrupted:
// every loop over read/write/pread/pwrite that must not stop at EINTR or at a short count.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

// Calls `call` again while it fails with EINTR; returns its last result (errno as it left it).
template <typename Call>
auto RetryInterrupted(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

// Reads until `count` bytes are in `out` or the file ends. Returns the bytes read (fewer than
// `count` only at the end), -1 with errno on a failure. Blocks as read(2) does.
ssize_t ReadFully(int fd, void* out, size_t count);
// The same at `offset` (pread), leaving the file position alone.
ssize_t ReadFullyAt(int fd, uint64_t offset, void* out, size_t count);

// Writes all of `data`. False on a failure (errno) or when nothing more can be written.
bool WriteAll(int fd, const void* data, size_t count);
// The same at `offset` (pwrite), leaving the file position alone.
bool WriteAllAt(int fd, uint64_t offset, const void* data, size_t count);
