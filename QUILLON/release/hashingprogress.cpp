/*
 * Forwards download callbacks to a shown progress and the written bytes to a hasher. It keeps its
 * own duplicate of the destination descriptor for the hasher's restarts and for TakeFile, and the
 * destructor closes that duplicate unless TakeFile took it.
 */
#include "QUILLON/release/hashingprogress.h"

#include <fcntl.h>
#include <unistd.h>

#include "COMMON/BM_SIGN/payloadhasher.h"

HashingProgress::~HashingProgress() {
    if (file_ >= 0) {
        close(file_);
    }
}

void HashingProgress::OnProgress(int32_t received, int32_t total) {
    if (shown_ != nullptr) {
        shown_->OnProgress(received, total);
    }
}

bool HashingProgress::IsCancelled() {
    return shown_ != nullptr && shown_->IsCancelled();
}

void HashingProgress::OnDestinationOpened(int fd) {
    if (file_ >= 0) {
        close(file_);
    }
    // A duplicate, closed on exec, stays open after the downloader closes its own; a failed fcntl
    // leaves -1.
    file_ = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
}

void HashingProgress::OnDestinationReset() {
    if (shown_ != nullptr) {
        shown_->OnDestinationReset();
    }
    if (hasher_ != nullptr) {
        hasher_->ResetFromFd(file_);
    }
}

void HashingProgress::OnBytesWritten(const uint8_t* data, size_t size) {
    if (shown_ != nullptr) {
        shown_->OnBytesWritten(data, size);
    }
    if (hasher_ != nullptr) {
        hasher_->Update(data, size);
    }
}

int HashingProgress::TakeFile() {
    const int fd = file_;
    file_ = -1;
    return fd;
}
