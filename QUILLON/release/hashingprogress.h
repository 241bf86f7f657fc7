// HashingProgress: a download's progress as shown, plus the signature check's hash taken from the
// bytes as they are written, so that the install need not read the file again, and the download's
// own descriptor kept for the install: the file written is the file that is installed.
#pragma once

#include "COMMON/BM_COMM/downloader.h"

class PayloadHasher;

class HashingProgress final : public DownloadProgress {
public:
    // Passes progress and cancellation to `shown` (may be null) and the written bytes to
    // `hasher` (may be null), which reads them back from the destination's descriptor; both must
    // outlive it.
    HashingProgress(DownloadProgress* shown, PayloadHasher* hasher) : shown_(shown), hasher_(hasher) {}
    ~HashingProgress() override;
    HashingProgress(const HashingProgress&) = delete;
    HashingProgress& operator=(const HashingProgress&) = delete;

    void OnProgress(int32_t received, int32_t total) override;
    bool IsCancelled() override;
    // A download that starts the file again starts the hash again.
    void OnDestinationReset() override;
    void OnDestinationOpened(int fd) override;
    void OnBytesWritten(const uint8_t* data, size_t size) override;

    // The destination's descriptor (read-write) for the caller to keep and close; -1 when none.
    int TakeFile();

private:
    DownloadProgress* shown_;
    PayloadHasher* hasher_;
    int file_ = -1;  // a duplicate of the destination's descriptor
};
