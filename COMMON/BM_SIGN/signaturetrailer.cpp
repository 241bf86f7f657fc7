/*
 * Reads and builds the trailer that ends a signed file: the signature text, its length in four
 * bytes, then kSignatureMagic. ParseTrailerTail works backwards from the file's end, so a caller
 * needs only the last bytes and the file's size. MakeTrailer writes the same layout after the text
 * it is given.
 */
#include "COMMON/BM_SIGN/signaturetrailer.h"

#include <cstring>

#include "COMMON/BM_SIGN/minisigntext.h"
#include "COMMON/BM_TEXT/saying.h"
#include "COMMON/BM_UTIL/byteorder.h"

// tail holds the last tailSize bytes of a file of fileSize bytes. A missing magic returns the
// layout as default-constructed. From the magic on, every failure is kBad with a why. Example:
// fileSize 1000 and a stored length of 200 give signatureSize 200 and payloadSize 1000 -
// kTrailerTailBytes - 200.
TrailerLayout ParseTrailerTail(const uint8_t* tail, size_t tailSize, uint64_t fileSize) {
    TrailerLayout layout;
    if (tailSize > fileSize || tailSize < kSignatureMagic.size() ||
        std::memcmp(tail + tailSize - kSignatureMagic.size(), kSignatureMagic.data(),
                    kSignatureMagic.size()) != 0) {
        return layout;  // unsigned
    }
    layout.kind = TrailerKind::kBad;
    if (tailSize < kTrailerTailBytes) {
        layout.why = Fill(says::kTrailerWithoutLength).text;
        return layout;
    }
    const uint32_t length = Load32(std::span<const uint8_t>(tail + tailSize - kTrailerTailBytes, 4));
    if (length == 0 || length > kMaxSignatureTextBytes) {
        layout.why = Fill(says::kTrailerBadLength, {{"length", std::to_string(length)}}).text;
        return layout;
    }
    // The length is compared with fileSize minus the tail rather than added to anything, so
    // nothing can overflow. Passing this test keeps payloadSize below from going negative.
    if (length > fileSize - kTrailerTailBytes) {
        layout.why = Fill(says::kTrailerBeyondFile, {{"length", std::to_string(length)}}).text;
        return layout;
    }
    layout.kind = TrailerKind::kSigned;
    layout.signatureSize = length;
    layout.payloadSize = fileSize - kTrailerTailBytes - length;
    return layout;
}

// An empty or oversized text gives an empty string, so a caller can tell that no trailer was made.
// The length is written low byte first; for example, 300 becomes 0x2C, 0x01, 0, 0.
std::string MakeTrailer(std::string_view signatureText) {
    if (signatureText.empty() || signatureText.size() > kMaxSignatureTextBytes) {
        return {};
    }
    std::string out(signatureText);
    const uint32_t length = static_cast<uint32_t>(signatureText.size());
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>(length >> (8 * i)));
    }
    out.append(kSignatureMagic);
    return out;
}
