/*
 * Parses the two minisign text forms, a public key file and a signature file, into fixed-size
 * binary fields, and formats key ids for messages. Both parsers first pass the text through
 * SplitText, which limits its size, refuses NUL bytes and splits it at LF. They then check each
 * line's prefix and decode the base64 lines with DecodeExactly, which accepts only input that
 * decodes to exactly the expected byte count. Every refusal goes through Fail, which fills the
 * optional why from a Saying and returns false.
 */
#include "COMMON/BM_SIGN/minisigntext.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "COMMON/BM_TEXT/saying.h"

namespace {
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Each decoded blob starts with a two-byte algorithm id, followed by the key id and then the key
// or the signature.
constexpr size_t kAlgorithmBytes = 2;
constexpr size_t kKeyBlobBytes = kAlgorithmBytes + kKeyIdBytes + kPublicKeyBytes;
constexpr size_t kSignatureBlobBytes = kAlgorithmBytes + kKeyIdBytes + kSignatureBytes;

// Splits at LF. `complete` tells whether the text ended with one (no part after the last LF).
// A CR right before an LF belongs to the line end, as minisign trims it.
std::vector<std::string_view> SplitLines(std::string_view text, bool* complete) {
    // Example: "a\r\nb" gives "a" and "b" with complete false; "a\n" gives only "a" with complete
    // true; empty text gives no lines with complete true.
    std::vector<std::string_view> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t lf = text.find('\n', at);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(at));
            *complete = false;
            return lines;
        }
        std::string_view line = text.substr(at, lf - at);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        at = lf + 1;
    }
    *complete = true;
    return lines;
}

// Exactly `count` bytes from the whole of `b64` (standard alphabet, padded, nothing ignored).
bool DecodeExactly(std::string_view b64, uint8_t* out, size_t count) {
    if (b64.empty()) {
        return false;
    }
    // Three spare bytes let input that decodes slightly long still decode, so the length test
    // refuses it; input too long for the buffer makes the call itself fail.
    std::vector<uint8_t> buffer(count + 3);
    size_t length = 0;
    const char* end = nullptr;
    // With no ignore set, decoding stops at the first character outside the alphabet and end
    // points there. Requiring end at the text's end refuses trailing bytes such as spaces.
    return sodium_base642bin(buffer.data(), buffer.size(), b64.data(), b64.size(), nullptr, &length, &end,
                             sodium_base64_VARIANT_ORIGINAL) == 0 &&
           end == b64.data() + b64.size() && length == count &&
           (std::memcpy(out, buffer.data(), count), true);
}

bool StartsWith(std::string_view line, std::string_view prefix) {
    // substr clips to the line's length, so a line shorter than the prefix simply compares
    // unequal.
    return line.substr(0, prefix.size()) == prefix;
}

bool Fail(std::string* why, const std::string& text) {
    if (why != nullptr) {
        *why = text;
    }
    return false;
}

// The lines of a text of at most `maxBytes` without a NUL byte; false (and why: `tooLarge`
// with the limit for a text over it) otherwise.
bool SplitText(std::string_view text, size_t maxBytes, const Saying& tooLarge,
               std::vector<std::string_view>* lines, bool* complete, std::string* why) {
    // The size test comes first, so an oversized text is refused before it is scanned for NUL.
    if (text.size() > maxBytes) {
        return Fail(why, Fill(tooLarge, {{"limit", std::to_string(maxBytes)}}).text);
    }
    if (text.find('\0') != std::string_view::npos) {
        return Fail(why, Fill(says::kHoldsNul).text);
    }
    *lines = SplitLines(text, complete);
    return true;
}
}  // namespace

bool ParseMinisignPublicKey(std::string_view text, MinisignPublicKey& key, std::string* why) {
    std::vector<std::string_view> lines;
    bool complete = false;
    if (!SplitText(text, kMaxKeyFileBytes, says::kLargerThan, &lines, &complete, why)) {
        return false;
    }
    // Empty text gives no lines and is reported as a bad first line; the comment after the prefix
    // is not checked.
    if (lines.empty() || !StartsWith(lines[0], kUntrustedPrefix)) {
        return Fail(why, Fill(says::kKeyFirstLine).text);
    }
    if (lines.size() < 2) {
        return Fail(why, Fill(says::kKeyWithoutKeyLine).text);
    }
    // Only empty lines may follow the key line, so trailing blank lines and a final newline are
    // accepted.
    for (size_t i = 2; i < lines.size(); ++i) {
        if (!lines[i].empty()) {
            return Fail(why, Fill(says::kKeyMoreThanTwoLines).text);
        }
    }
    uint8_t blob[kKeyBlobBytes];
    if (!DecodeExactly(lines[1], blob, sizeof blob)) {
        return Fail(why, Fill(says::kKeyNotBase64).text);
    }
    // A key must be "Ed"; unlike a signature, no "ED" form is accepted here.
    if (blob[0] != 'E' || blob[1] != 'd') {
        return Fail(why, Fill(says::kKeyNotEd25519).text);
    }
    std::memcpy(key.keyId, blob + kAlgorithmBytes, kKeyIdBytes);
    std::memcpy(key.key, blob + kAlgorithmBytes + kKeyIdBytes, kPublicKeyBytes);
    return true;
}

bool ParseMinisignSignature(std::string_view text, MinisignSignature& sig, std::string* why) {
    std::vector<std::string_view> lines;
    bool complete = false;
    if (!SplitText(text, kMaxSignatureTextBytes, says::kLongerThan, &lines, &complete, why)) {
        return false;
    }
    // Exactly four lines, each ending in LF. Four lines whose last lacks its LF count as too few;
    // a trailing blank line makes five, which is too many.
    if (lines.size() != 4 || !complete) {
        return Fail(why,
                    Fill(lines.size() < 4 || (lines.size() == 4 && !complete) ? says::kSignatureTooFewLines
                                                                              : says::kSignatureTooManyLines)
                        .text);
    }
    if (!StartsWith(lines[0], kUntrustedPrefix)) {
        return Fail(why, Fill(says::kSignatureLine1).text);
    }
    uint8_t blob[kSignatureBlobBytes];
    if (!DecodeExactly(lines[1], blob, sizeof blob)) {
        return Fail(why, Fill(says::kSignatureLine2).text);
    }
    // The algorithm id says what was signed: "ED" marks a prehashed payload (its BLAKE2b digest),
    // "Ed" the payload itself.
    if (blob[0] == 'E' && blob[1] == 'D') {
        sig.prehashed = true;
    } else if (blob[0] == 'E' && blob[1] == 'd') {
        sig.prehashed = false;
    } else {
        return Fail(why, Fill(says::kSignatureAlgorithm).text);
    }
    if (!StartsWith(lines[2], kTrustedPrefix)) {
        return Fail(why, Fill(says::kSignatureLine3).text);
    }
    // The fourth line is the global signature, which CheckSignatureText verifies over the payload
    // signature and the trusted comment.
    if (!DecodeExactly(lines[3], sig.globalSignature, kSignatureBytes)) {
        return Fail(why, Fill(says::kSignatureLine4).text);
    }
    std::memcpy(sig.keyId, blob + kAlgorithmBytes, kKeyIdBytes);
    std::memcpy(sig.signature, blob + kAlgorithmBytes + kKeyIdBytes, kSignatureBytes);
    // The comment keeps everything after the prefix, spaces included; SplitLines has trimmed only
    // a CR before the LF.
    sig.trustedComment = std::string(lines[2].substr(kTrustedPrefix.size()));
    return true;
}

std::string FormatKeyId(const uint8_t id[kKeyIdBytes]) {
    uint64_t value = 0;
    // The id's bytes are read as a little-endian number: bytes 34 12 00 … give 0x1234, printed as
    // "1234" in upper case without leading zeros. 17 chars hold 16 hex digits and the NUL.
    for (size_t i = kKeyIdBytes; i-- > 0;) {
        value = (value << 8) | id[i];
    }
    char text[17];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
    return text;
}
