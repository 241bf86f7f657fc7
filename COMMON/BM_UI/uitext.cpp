/*
 * Converts UTF-16 text to UTF-8, joining each high and low surrogate pair into one code point and
 * turning any surrogate left unpaired into U+FFFD; a null pointer gives an empty string.
 * Utf16Length counts units up to the terminating zero, and gives zero for a null pointer.
 */
#include "COMMON/BM_UI/uitext.h"

#include <cstdint>

#include "COMMON/BM_UTIL/utf8.h"

namespace {
constexpr uint32_t kReplacement = 0xFFFD;
}  // namespace

std::string Utf16ToUtf8(const char16_t* text, size_t count) {
    std::string out;
    if (!text) {
        return out;
    }
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t u = text[i];
        // For example, the pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high
        // surrogate as the last unit fails the i + 1 < count test and becomes U+FFFD.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

std::string Utf16ToUtf8(const std::u16string& text) {
    return Utf16ToUtf8(text.data(), text.size());
}

size_t Utf16Length(const char16_t* text) {
    size_t n = 0;
    if (text) {
        while (text[n] != 0) {
            ++n;
        }
    }
    return n;
}
