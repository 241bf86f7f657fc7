/*
 * Wraps one file descriptor with a single heap buffer. mode_ decides the buffer's role: it gathers
 * bytes for later writing in ModeCreate and ModeAppend, and holds bytes read ahead in ModeRead.
 * Open gets the descriptor through FolderEntry and then takes a non-blocking flock whose kind
 * depends on shareMode; closing the descriptor is what releases that lock. Write gathers bytes
 * until Flush hands them to fdio's whole-write loop. Read and ReadBuffered first drain what the
 * buffer holds and then go to the descriptor. filled_ counts the bytes held and cursor_ marks the
 * next unread one.
 */
#include "COMMON/BM_OS/bmfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "COMMON/BM_OS/devicepath.h"
#include "COMMON/BM_OS/fdio.h"
#include "COMMON/BM_OS/folderentry.h"
#include "COMMON/BM_UTIL/bmassert.h"

namespace {

// Writable by the owner only (and narrowed by the umask): nobody else can hold a descriptor open
// for writing on a file the program writes, checks and then uses.
constexpr mode_t kNewFileMode = 0644;

}  // namespace

// The buffer is allocated once for the object's life and reused by every later Open.
BmFile::BmFile(BmString path) : path_(path), buffer_(new unsigned char[kFileBufferSize]) {}

BmFile::~BmFile() {
    if (IsOpen()) {
        Flush();
        // Even when close fails, handle_ is already -1, so the object counts as closed and the
        // buffer is still freed below.
        if (!CloseHandle()) {
            BM_ASSERT_REPORT();
        }
    }
    delete[] buffer_;
}

bool BmFile::IsOpen() const {
    return handle_ >= 0;
}

bool BmFile::CloseHandle() {
    const int fd = handle_;
    // handle_ is cleared before the close call, so a failing close cannot leave the object looking
    // open or let a later Close try the same number again.
    handle_ = -1;
    // Closing also releases the lock. EINTR still means the descriptor is gone on Linux.
    return ::close(fd) == 0 || errno == EINTR;
}

bool BmFile::Open(int32_t mode, int32_t shareMode) {
    if (IsOpen()) {
        BM_ASSERT_REPORT();
        Close();
    }
    // Reset first, so every failed Open below leaves no mode behind, and Write and Read then
    // refuse.
    mode_ = ModeNone;
    if (mode != ModeRead && mode != ModeCreate && mode != ModeAppend) {
        BM_ASSERT_REPORT();
        return false;
    }
    const std::string name = DeviceFilePath(path_.NarrowText());
    if (name.empty()) {
        return false;
    }
    const FolderEntry entry(name);
    // shareMode 0 takes an exclusive lock and any other value a shared one. Shared holders can
    // coexist, while an exclusive holder shuts out every other.
    const int lock = shareMode == 0 ? LOCK_EX : LOCK_SH;
    int fd = -1;
    if (mode == ModeRead) {
        fd = entry.OpenRegular(O_RDONLY);
    } else if (mode == ModeAppend) {
        fd = entry.OpenRegular(O_RDWR);
        // Only a missing file falls back to creating one; any other failure of the plain open ends
        // Open.
        if (fd < 0 && errno == ENOENT) {
            fd = entry.CreateNew(kNewFileMode);
        }
    } else {
        fd = CreateReplacing(entry, lock);
    }
    if (fd < 0) {
        return false;
    }
    // LOCK_NB makes a lock held elsewhere fail at once instead of waiting. An append descriptor
    // then moves to the end, so buffered writes land after the existing data. On either failure fd
    // is closed, which drops any lock just taken.
    if (::flock(fd, lock | LOCK_NB) != 0 || (mode == ModeAppend && ::lseek(fd, 0, SEEK_END) < 0)) {
        ::close(fd);
        return false;
    }
    handle_ = fd;
    mode_ = static_cast<FileMode>(mode);
    return true;
}

int BmFile::CreateReplacing(const FolderEntry& entry, int lock) {
    // A file another object holds is left alone; one nobody holds is replaced by a new one, never
    // written through: a link or a file someone else keeps open stays as it is.
    const int held = entry.OpenRegular(O_RDONLY);
    if (held >= 0) {
        // Trying the same lock on a throwaway descriptor tells whether another open object holds
        // the file; closing that descriptor releases the trial lock again.
        const bool free = ::flock(held, lock | LOCK_NB) == 0;
        ::close(held);
        if (!free) {
            errno = EWOULDBLOCK;
            return -1;
        }
    } else if (errno != ENOENT && errno != ELOOP && !entry.InDeviceRoot()) {
        return -1;  // outside the device root only files and links are ours to remove
    }
    return entry.CreateNew(kNewFileMode);
}

void BmFile::Close() {
    if (!IsOpen()) {
        return;
    }
    Flush();
    if (!CloseHandle()) {
        BM_ASSERT_REPORT();
    }
}

bool BmFile::WriteAll(const void* source, int32_t count) {
    return count <= 0 || ::WriteAll(handle_, source, static_cast<size_t>(count));
}

bool BmFile::ReadAll(void* destination, int32_t count) {
    // Short: the file ended first.
    return count <= 0 || ReadFully(handle_, destination, static_cast<size_t>(count)) == count;
}

bool BmFile::Write(const void* source, int32_t count) {
    if (count < 0 || (count > 0 && !source)) {
        BM_ASSERT_REPORT();
        return false;
    }
    // Bytes accepted here would be dropped unwritten by the next Flush: refuse them instead.
    if (!IsOpen() || (mode_ != ModeCreate && mode_ != ModeAppend)) {
        return false;
    }
    // Flushes when the new bytes would reach the capacity. With capacity 5000, 4000 held plus 1000
    // new flushes and then buffers the 1000. With 6000 new bytes, the count is still above 5000
    // after the flush, so they go straight to the descriptor.
    if (filled_ + count >= capacity_) {
        if (!Flush()) {
            return false;
        }
        if (filled_ + count > capacity_) {
            return WriteAll(source, count);
        }
    }
    std::memcpy(buffer_ + filled_, source, static_cast<size_t>(count));
    filled_ += count;
    return true;
}

bool BmFile::Flush() {
    if (filled_ < 1) {
        return true;
    }
    const int32_t waiting = filled_;
    // The buffer is emptied before writing, so a failing write discards the pending bytes rather
    // than writing them again later.
    filled_ = 0;
    if (mode_ == ModeCreate || mode_ == ModeAppend) {
        return IsOpen() && WriteAll(buffer_, waiting);
    }
    // In read mode the buffered bytes are simply forgotten; the descriptor's position already
    // stands past them.
    cursor_ = 0;
    return true;
}

bool BmFile::MayRead(const void* destination, int32_t count) const {
    if (!IsOpen() || mode_ != ModeRead) {
        return false;
    }
    if (count < 0 || (count > 0 && !destination)) {
        BM_ASSERT_REPORT();
        return false;
    }
    return true;
}

bool BmFile::Read(void* destination, int32_t count) {
    if (!MayRead(destination, count)) {
        return false;
    }
    unsigned char* to = static_cast<unsigned char*>(destination);
    const int32_t buffered = filled_ - cursor_;
    if (buffered > 0) {
        const int32_t take = count < buffered ? count : buffered;
        std::memcpy(to, buffer_ + cursor_, static_cast<size_t>(take));
        cursor_ += take;
        to += take;
        count -= take;
    }
    if (count == 0) {
        return true;
    }
    // The rest comes straight from the descriptor, bypassing the buffer. On a short read, the
    // bytes that did arrive stay in destination.
    return ReadAll(to, count);
}

bool BmFile::ReadBuffered(void* destination, int32_t count) {
    if (!MayRead(destination, count)) {
        return false;
    }
    unsigned char* to = static_cast<unsigned char*>(destination);
    while (count > 0) {
        if (cursor_ >= filled_) {
            // A request larger than 5000 bytes skips the buffer only once the buffer is drained.
            // For example, asking for 12000 with 100 buffered copies the 100 and then reads 11900
            // directly.
            if (count > capacity_) {
                filled_ = 0;
                cursor_ = 0;
                return ReadAll(to, count);
            }
            const ssize_t got =
                RetryInterrupted([&] { return ::read(handle_, buffer_, static_cast<size_t>(capacity_)); });
            // A return of 0 (end of file) or a failure ends the read; the bytes already copied
            // stay in destination.
            if (got < 1) {
                return false;
            }
            cursor_ = 0;
            filled_ = static_cast<int32_t>(got);
        }
        const int32_t buffered = filled_ - cursor_;
        const int32_t take = count < buffered ? count : buffered;
        std::memcpy(to, buffer_ + cursor_, static_cast<size_t>(take));
        cursor_ += take;
        to += take;
        count -= take;
    }
    return true;
}

int32_t BmFile::Size() {
    if (IsOpen()) {
        struct stat info {};
        if (::fstat(handle_, &info) != 0) {
            return 0;
        }
        // Keeps the low 32 bits of st_size, reinterpreted as int32_t.
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(info.st_size)));
    }
    // A closed object opens with shareMode 0, an exclusive lock, so a file another object holds
    // measures as 0. The recursive call then takes the open branch.
    if (!Open(ModeRead, 0)) {
        return 0;
    }
    const int32_t size = Size();
    Close();
    return size;
}

bool BmFile::WriteBlock(const void* source, int32_t count) {
    if (!IsOpen()) {
        return false;
    }
    return Write(source, count);
}

bool BmFile::ReadInt32(int32_t* target) {
    unsigned char bytes[4];
    if (!target || !Read(bytes, 4)) {
        return false;
    }
    // Byte 0 is the least significant: bytes 04 03 02 01 give 0x01020304.
    const uint32_t value = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    *target = static_cast<int32_t>(value);
    return true;
}

bool BmFile::WriteInt32(int32_t value) {
    const uint32_t bits = static_cast<uint32_t>(value);
    const unsigned char bytes[4] = {static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
                                    static_cast<unsigned char>(bits >> 16),
                                    static_cast<unsigned char>(bits >> 24)};
    // The inverse of ReadInt32; WriteBlock refuses when no file is open.
    return WriteBlock(bytes, 4);
}
