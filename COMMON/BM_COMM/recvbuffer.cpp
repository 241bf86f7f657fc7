/*
 * Holds one connection's received bytes in a single anonymous mapping that Open creates lazily,
 * tracked by offsets start_ <= parsePos_ <= fillLevel_. A reader writes at Tail and then calls
 * Commit, or calls Append. Inspect classifies the message at the parse position, NextMessage hands
 * it out and advances, and Consume removes its bytes. Pin and Unpin work with Release so that a
 * block a handler still reads is retired rather than unmapped. GiveBackPages trims resident memory
 * whenever the buffer is empty.
 */
#include "COMMON/BM_COMM/recvbuffer.h"

#include <sys/mman.h>

#include <cstring>

namespace {

// The block is mapped on its own, so that pages never written take no memory and pages given
// back return to the system at once.
uint8_t* MapBlock() {
    // A failed mapping becomes null, so Open returns false and every other method treats the
    // buffer as having no block.
    void* block =
        ::mmap(nullptr, RecvBuffer::kMappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : static_cast<uint8_t*>(block);
}

void UnmapBlock(uint8_t* block) {
    ::munmap(block, RecvBuffer::kMappedBytes);
}

}  // namespace

RecvBuffer::~RecvBuffer() {
    // The destructor frees the current block and every retired block, whatever the pin count.
    if (block_ != nullptr) {
        UnmapBlock(block_);
    }
    for (uint8_t* old : retired_) {
        UnmapBlock(old);
    }
}

bool RecvBuffer::Open() {
    if (block_ == nullptr) {
        block_ = MapBlock();
        touched_ = 0;
    }
    start_ = parsePos_ = fillLevel_ = 0;
    // The buffer is empty after Open, so pages beyond the kept part can go back to the system.
    GiveBackPages();
    return block_ != nullptr;
}

void RecvBuffer::GiveBackPages() {
    // Example: with touched_ at 200000, bytes 65536 to 199999 are dropped and touched_ becomes
    // 65536. Dropped private anonymous pages read back as zeros.
    if (block_ != nullptr && touched_ > kKeptResidentBytes) {
        ::madvise(block_ + kKeptResidentBytes, touched_ - kKeptResidentBytes, MADV_DONTNEED);
    }
    touched_ = touched_ < kKeptResidentBytes ? touched_ : kKeptResidentBytes;
}

void RecvBuffer::Release() {
    start_ = parsePos_ = fillLevel_ = 0;
    if (block_ == nullptr) {
        return;
    }
    if (pins_ > 0) {
        retired_.push_back(block_);  // a message in it is still being read
    } else {
        UnmapBlock(block_);
    }
    block_ = nullptr;
    // Holders compare generations to notice that the block they knew is gone.
    ++generation_;
}

void RecvBuffer::Unpin() {
    // Retired blocks are freed only when the last pin goes, since any of them may hold the message
    // being read.
    if (pins_ > 0 && --pins_ == 0) {
        for (uint8_t* old : retired_) {
            UnmapBlock(old);
        }
        retired_.clear();
    }
}

void RecvBuffer::Compact() {
    // Moving the bytes would shift a pinned message under its reader, so compaction waits until no
    // message is pinned.
    if (block_ == nullptr || start_ == 0 || pins_ > 0) {
        return;
    }
    std::memmove(block_, block_ + start_, fillLevel_ - start_);
    parsePos_ -= start_;
    fillLevel_ -= start_;
    start_ = 0;
}

uint8_t* RecvBuffer::Tail() {
    if (block_ == nullptr) {
        return nullptr;
    }
    Compact();
    return block_ + fillLevel_;
}

uint32_t RecvBuffer::Room() const {
    if (block_ == nullptr) {
        return 0;
    }
    // Example: pinned with start_ 1200000 and fillLevel_ 1500000: FillLevel is 300000 and room is
    // 700000, but only 500000 bytes lie behind, so the result is 500000.
    const uint32_t room = kCapacity - FillLevel();
    const uint32_t behind = kMappedBytes - fillLevel_;  // never past the block, whatever was pinned
    return room < behind ? room : behind;
}

void RecvBuffer::Commit(uint32_t count) {
    const uint32_t room = Room();
    fillLevel_ += count < room ? count : room;
    // touched_ tracks the furthest byte ever written, which is what GiveBackPages has to drop.
    touched_ = fillLevel_ > touched_ ? fillLevel_ : touched_;
}

uint32_t RecvBuffer::Append(std::span<const uint8_t> bytes) {
    const uint32_t room = Room();
    const uint32_t taken = bytes.size() < room ? static_cast<uint32_t>(bytes.size()) : room;
    if (taken > 0) {
        std::memcpy(Tail(), bytes.data(), taken);  // Tail compacts first: the room stays the same
        fillLevel_ += taken;
        touched_ = fillLevel_ > touched_ ? fillLevel_ : touched_;
    }
    return taken;
}

RecvBuffer::Status RecvBuffer::Inspect(WireHeader* header) const {
    WireHeader found;
    // With fewer than a header's bytes held, the result is kNeedMore and the header is left
    // untouched.
    if (block_ == nullptr || !BmMsg::ParseHeader({block_ + parsePos_, Held()}, &found)) {
        return kNeedMore;
    }
    if (header != nullptr) {
        *header = found;
    }
    // Tested on the length itself, so that no declared length can wrap the sums below.
    if (found.length >= kMaxDeclaredLength) {
        return kOversized;
    }
    // Example, with an 8-byte header: a declared length of 100 is ready once 108 bytes are held
    // from the parse position.
    if (Held() >= found.length + BmMsg::kHeaderBytes) {
        return kReady;
    }
    // Example: with ParsePos at 999000 and a length of 2000, 1001008 exceeds 1000000 and can never
    // fit without a consume.
    if (ParsePos() + found.length + BmMsg::kHeaderBytes > kCapacity) {
        return kWontFit;
    }
    return kNeedMore;
}

uint8_t* RecvBuffer::NextMessage(uint32_t* available) {
    const uint32_t held = Held();
    WireHeader header;
    if (block_ == nullptr || !BmMsg::ParseHeader({block_ + parsePos_, held}, &header)) {
        if (available != nullptr) {
            *available = 0;
        }
        return nullptr;
    }
    uint8_t* message = block_ + parsePos_;
    const uint32_t size = header.length + BmMsg::kHeaderBytes;
    if (available != nullptr) {
        *available = held;
    }
    // The size test also catches a length whose sum with the header wraps below the header's
    // bytes. In that case, as when the message is incomplete, only the held bytes are skipped.
    parsePos_ += size <= held && size >= BmMsg::kHeaderBytes ? size : held;
    return message;
}

RecvBuffer::ConsumeResult RecvBuffer::Consume(uint8_t* message, uint32_t count) {
    if (block_ == nullptr || message < block_ + start_ || message >= block_ + fillLevel_) {
        return kOutside;
    }
    const uint32_t at = static_cast<uint32_t>(message - block_);
    if (count > fillLevel_ - at) {
        return kPastEnd;
    }
    // The parse position goes back by `count` wherever the message lay, never before the front.
    const uint32_t parsed = ParsePos() >= count ? ParsePos() - count : 0;
    if (at == start_) {
        start_ += count;  // the usual case: the bytes stay until the next read moves the rest
    } else {
        // A nested consume away from the front closes the gap, so the messages behind stay
        // contiguous.
        std::memmove(message, message + count, fillLevel_ - at - count);
        fillLevel_ -= count;
    }
    parsePos_ = start_ + parsed;
    // Example: after a consume, ParsePos and FillLevel both at 5 leave a header fragment already
    // parsed past. It is dropped.
    if (ParsePos() == FillLevel() && ParsePos() >= 1 && ParsePos() <= kMaxDroppedRemainder) {
        parsePos_ = fillLevel_ = start_;
    }
    // An empty buffer goes back to offset 0, so the next read needs no compaction and the upper
    // pages can be released.
    if (FillLevel() == 0) {
        start_ = parsePos_ = fillLevel_ = 0;
        GiveBackPages();
    }
    return kConsumed;
}
