/*
 * Checks minisign signatures kept in a trailer at the end of a file, of an in-memory image, or of
 * a payload that was hashed while streamed. Verify reads the trailer's last bytes through a Source
 * and lets ParseTrailerTail find where the payload ends and SIG begins. It then reads SIG and
 * hands it to CheckSignatureText, which parses it, finds the key by id, verifies the payload
 * through a PayloadVerifier and finally checks the global signature over the trusted comment. The
 * public entry points differ only in the Source or verifier they build: a file is read at offsets
 * or mapped, an image is copied from memory, and a streamed payload reuses its earlier digest.
 */
#include "COMMON/BM_SIGN/signaturecheck.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "COMMON/BM_OS/fdio.h"
#include "COMMON/BM_SIGN/signaturetrailer.h"
#include "COMMON/BM_TEXT/saying.h"

namespace {
// Prehashed payloads are read in pieces of 1 MiB, so memory stays fixed whatever the file's size.
constexpr size_t kReadPiece = 1 << 20;
constexpr size_t kPrehashBytes = crypto_generichash_BYTES_MAX;  // BLAKE2b-512

// What the common check needs from a file or an image.
struct Source {
    // For a file this is taken once from fstat, so a file that shrinks afterwards shows up as a
    // short read.
    uint64_t size = 0;
    // Reads exactly `count` bytes at `offset`; false (with errno-style cause) otherwise.
    std::function<bool(uint64_t offset, uint8_t* out, size_t count, std::string* why)> readAt;
    // Feeds the first `count` bytes to `state`.
    std::function<bool(crypto_generichash_state& state, uint64_t count, std::string* why)> hash;
    // Verifies `sig` over the first `count` bytes as one message.
    std::function<bool(const uint8_t* sig, uint64_t count, const uint8_t* key, bool* verified,
                       std::string* why)>
        verifyWhole;
    // Only the comment is wanted: the payload's signature is taken as given.
    bool skipPayload = false;
};

// The check is taken by value, so findings made earlier, such as payloadSize and keyId, stay in
// the returned copy.
SignatureCheck Result(SignatureCheck check, SignatureStatus status, std::string why) {
    check.status = status;
    check.why = std::move(why);
    return check;
}

// Checks the payload's signature: sets `verified`; false, with `why`, when it could not be done.
using PayloadVerifier =
    std::function<bool(const MinisignSignature& sig, const uint8_t* key, bool* verified, std::string* why)>;

// The trailer's verdict: false, with `check` saying why, for an unsigned file or a bad trailer.
bool AcceptLayout(const TrailerLayout& layout, SignatureCheck& check) {
    // Only a signed layout passes, and payloadSize is filled in only then.
    if (layout.kind == TrailerKind::kUnsigned) {
        check = Result(check, SignatureStatus::kNotSigned, Fill(says::kSignatureNotSigned).text);
        return false;
    }
    if (layout.kind == TrailerKind::kBad) {
        check = Result(check, SignatureStatus::kBadTrailer, layout.why);
        return false;
    }
    check.payloadSize = layout.payloadSize;
    return true;
}

// The check once SIG is read: its text, the key, the payload's signature, the global signature.
// Shared by the file, the image and the streamed payload, so that all give the same causes.
SignatureCheck CheckSignatureText(SignatureCheck check, std::string_view text, const TrustedKeys& keys,
                                  const PayloadVerifier& verifyPayload) {
    // The order is fixed: text, key, payload, global signature. Each failure returns at once with
    // its own status.
    std::string why;
    MinisignSignature sig;
    if (!ParseMinisignSignature(text, sig, &why)) {
        return Result(check, SignatureStatus::kBadSignatureText,
                      Fill(says::kSignatureBadText, {{"why", why}}).text);
    }
    // keyId is set before the lookup, so an unknown key is named in the result.
    check.keyId = FormatKeyId(sig.keyId);
    const MinisignPublicKey* key = keys.Find(sig.keyId);
    if (key == nullptr) {
        return Result(check, SignatureStatus::kUnknownKey,
                      Fill(says::kSignatureUnknownKey, {{"key", check.keyId}}).text);
    }
    bool verified = false;
    // A false return means the payload could not be read or hashed. It is reported as kReadError,
    // apart from a signature that does not match.
    if (!verifyPayload(sig, key->key, &verified, &why)) {
        return Result(check, SignatureStatus::kReadError, why);
    }
    if (!verified) {
        return Result(check, SignatureStatus::kDoesNotVerify, Fill(says::kSignatureDoesNotVerify).text);
    }
    // The global signature binds the trusted comment to this signature.
    std::vector<uint8_t> global(sig.signature, sig.signature + kSignatureBytes);
    global.insert(global.end(), sig.trustedComment.begin(), sig.trustedComment.end());
    if (crypto_sign_verify_detached(sig.globalSignature, global.data(), global.size(), key->key) != 0) {
        return Result(check, SignatureStatus::kDoesNotVerify,
                      Fill(says::kSignatureCommentDoesNotVerify).text);
    }
    // The trusted comment is reported only once both signatures verify.
    check.trustedComment = sig.trustedComment;
    return Result(check, SignatureStatus::kValid, "");
}

SignatureCheck Verify(const Source& source, const TrustedKeys& keys) {
    SignatureCheck check;
    // sodium_init must succeed before any libsodium call below.
    if (sodium_init() < 0) {
        return Result(check, SignatureStatus::kReadError, Fill(says::kSignatureNoSodium).text);
    }
    std::string why;
    // A source shorter than the tail is read whole: a 10-byte file reads 10 bytes from offset 0,
    // so the offset never goes below zero.
    const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(source.size, kTrailerTailBytes));
    uint8_t tail[kTrailerTailBytes];
    if (!source.readAt(source.size - tailSize, tail, tailSize, &why)) {
        return Result(check, SignatureStatus::kReadError, why);
    }
    const TrailerLayout layout = ParseTrailerTail(tail, tailSize, source.size);
    if (!AcceptLayout(layout, check)) {
        return check;
    }
    std::string text(layout.signatureSize, '\0');
    // SIG sits directly after the payload, so it is read from offset payloadSize for signatureSize
    // bytes.
    if (!source.readAt(layout.payloadSize, reinterpret_cast<uint8_t*>(text.data()), text.size(), &why)) {
        return Result(check, SignatureStatus::kReadError, why);
    }
    return CheckSignatureText(
        check, text, keys,
        [&](const MinisignSignature& sig, const uint8_t* key, bool* verified, std::string* failure) {
            // With skipPayload, the payload counts as verified while the global signature is still
            // checked.
            if (source.skipPayload) {
                *verified = true;
                return true;
            }
            if (!sig.prehashed) {
                return source.verifyWhole(sig.signature, layout.payloadSize, key, verified, failure);
            }
            // For a prehashed signature, the payload's BLAKE2b-512 digest is what was signed, so
            // the digest is computed here and verified instead of the bytes.
            crypto_generichash_state state;
            uint8_t digest[kPrehashBytes];
            if (crypto_generichash_init(&state, nullptr, 0, sizeof digest) != 0 ||
                !source.hash(state, layout.payloadSize, failure) ||
                crypto_generichash_final(&state, digest, sizeof digest) != 0) {
                // A failure of init or final, or a hash that gave no cause of its own, gets a
                // generic message so the reported cause is not empty.
                if (failure->empty()) {
                    *failure = Fill(says::kSignatureHashFailed).text;
                }
                return false;
            }
            *verified = crypto_sign_verify_detached(sig.signature, digest, sizeof digest, key) == 0;
            return true;
        });
}

bool ReadFully(int fd, uint64_t offset, uint8_t* out, size_t count, std::string* why) {
    // A short count that is not an error means the file ended early and is reported as shrunk; a
    // negative count reports errno.
    const ssize_t n = ReadFullyAt(fd, offset, out, count);
    if (n != static_cast<ssize_t>(count)) {
        *why = n >= 0 ? Fill(says::kSignatureFileShrank).text
                      : Fill(says::kSignatureReadFailed, {{"error", std::strerror(errno)}}).text;
        return false;
    }
    return true;
}

// The regular file open on `fd` as a source that reads pieces of it; none when it is not one.
std::optional<Source> FileSource(int fd) {
    struct stat st {};
    // Only a regular file is accepted; its size at this moment becomes the source size.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    Source source;
    source.size = static_cast<uint64_t>(st.st_size);
    // The descriptor is captured by value and stays the caller's; nothing here closes it.
    source.readAt = [fd](uint64_t offset, uint8_t* out, size_t count, std::string* why) {
        return ReadFully(fd, offset, out, count, why);
    };
    return source;
}

SignatureCheck NotARegularFile() {
    SignatureCheck check;
    check.why = Fill(says::kNotRegularFile).text;
    return check;
}
}  // namespace

SignatureCheck VerifySignedFile(int fd, const TrustedKeys& keys) {
    std::optional<Source> file = FileSource(fd);
    if (!file) {
        return NotARegularFile();
    }
    Source& source = *file;
    source.hash = [fd](crypto_generichash_state& state, uint64_t count, std::string* why) {
        // This is advice only and its result is ignored. A short read in the loop aborts with the
        // cause from ReadFully.
        posix_fadvise(fd, 0, static_cast<off_t>(count), POSIX_FADV_SEQUENTIAL);
        std::vector<uint8_t> piece(kReadPiece);
        for (uint64_t at = 0; at < count;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(count - at, piece.size()));
            if (!ReadFully(fd, at, piece.data(), n, why) ||
                crypto_generichash_update(&state, piece.data(), n) != 0) {
                return false;
            }
            at += n;
        }
        return true;
    };
    source.verifyWhole = [fd](const uint8_t* sig, uint64_t count, const uint8_t* key, bool* verified,
                              std::string* why) {
        // An empty payload is verified without mapping, since mmap refuses a length of zero.
        if (count == 0) {
            *verified = crypto_sign_verify_detached(sig, nullptr, 0, key) == 0;
            return true;
        }
        // Where size_t is narrower than 64 bits, a payload too large to map is reported instead.
        if (count > SIZE_MAX) {
            *why = Fill(says::kSignatureFileTooLarge).text;
            return false;
        }
        // An "Ed" signature covers the payload as one message, so the payload is mapped read-only
        // rather than copied into memory. The mapping is released before returning.
        void* map = mmap(nullptr, static_cast<size_t>(count), PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            *why = Fill(says::kSignatureCannotMap, {{"error", std::strerror(errno)}}).text;
            return false;
        }
        madvise(map, static_cast<size_t>(count), MADV_SEQUENTIAL);
        *verified = crypto_sign_verify_detached(sig, static_cast<const uint8_t*>(map), count, key) == 0;
        munmap(map, static_cast<size_t>(count));
        return true;
    };
    return Verify(source, keys);
}

std::optional<SignatureCheck> VerifyStreamedPayload(const StreamedPayload& streamed,
                                                    const TrustedKeys& keys) {
    SignatureCheck check;
    // nullopt means this streamed result cannot decide and the file must be checked instead: no
    // usable digest, no libsodium, or an "Ed" signature.
    if (!streamed.ok || sodium_init() < 0) {
        return std::nullopt;
    }
    if (!AcceptLayout(streamed.layout, check)) {
        return check;
    }
    bool needsFile = false;
    check = CheckSignatureText(
        check, streamed.signatureText, keys,
        [&](const MinisignSignature& sig, const uint8_t* key, bool* verified, std::string*) {
            // For an "Ed" signature the verifier returns false, which CheckSignatureText reports
            // as a read error; that result is dropped below in favour of nullopt.
            needsFile = !sig.prehashed;  // the legacy form signs the payload itself
            *verified = !needsFile && crypto_sign_verify_detached(sig.signature, streamed.digest,
                                                                  sizeof streamed.digest, key) == 0;
            return !needsFile;
        });
    if (needsFile) {
        return std::nullopt;
    }
    return check;
}

SignatureCheck VerifySignedComment(int fd, const TrustedKeys& keys) {
    std::optional<Source> source = FileSource(fd);
    if (!source) {
        return NotARegularFile();
    }
    // Only the trailer and SIG are read; hash and verifyWhole stay unset because skipPayload keeps
    // Verify from calling them.
    source->skipPayload = true;
    return Verify(*source, keys);
}

SignatureCheck VerifySignedImage(const uint8_t* data, size_t size, const TrustedKeys& keys) {
    Source source;
    source.size = size;
    source.readAt = [data, size](uint64_t offset, uint8_t* out, size_t count, std::string* why) {
        // offset is checked first, so the test can use size - offset and offset + count cannot
        // overflow. Example: size 100, offset 90, count 20 is refused since 20 > 10.
        if (offset > size || count > size - offset) {
            *why = Fill(says::kSignatureOutsideImage).text;
            return false;
        }
        if (count > 0) {
            std::memcpy(out, data + offset, count);
        }
        return true;
    };
    // The image is already in memory, so the first count bytes are hashed in one call, with no
    // read failure to report.
    source.hash = [data](crypto_generichash_state& state, uint64_t count, std::string*) {
        return crypto_generichash_update(&state, data, count) == 0;
    };
    source.verifyWhole = [data](const uint8_t* sig, uint64_t count, const uint8_t* key, bool* verified,
                                std::string*) {
        *verified = crypto_sign_verify_detached(sig, data, count, key) == 0;
        return true;
    };
    return Verify(source, keys);
}
