/*
 * Implements BmString's storage: a string holds either its own malloc'd block or one of two shared
 * zeroed blocks, and size_ counts bytes including the terminator (one byte Narrow, two bytes
 * Wide). Form changes rebuild the text in a new block and free the old one only after success. The
 * building calls (SetBytes, AllocateBuffer, Assign, Append, Format, WriteBuffer with CommitLength)
 * keep that layout, with sizes capped at kMaxStringBytes. Broken states and bad arguments are
 * reported through ReportAssertion, so the reporter's own composition can use BmString.
 */
#include "COMMON/BM_UTIL/bmstring.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "COMMON/BM_UTIL/bmassert.h"
#include "COMMON/BM_UTIL/wideformat.h"

namespace {

// One zeroed block per form for every empty string. Writable on purpose: a caller that writes a
// terminator through WriteBuffer(0) on an empty string writes a zero into zeros.
alignas(4) unsigned char gEmptyNarrow[4];
alignas(4) unsigned char gEmptyWide[4];

// Returned by NarrowText/WideText when the conversion fails; never the string's own buffer.
const char kNoNarrowText[1] = {0};
const char16_t kNoWideText[1] = {0};

// The first Format attempt writes into a stack array of kFormatFirstChars plus one units; later
// attempts use heap buffers of kFormatSecondBytes bytes, growing by kFormatGrowthBytes up to
// kMaxStringBytes.
constexpr int32_t kFormatFirstChars = 255;
constexpr int32_t kFormatSecondBytes = 1024;
constexpr int32_t kFormatGrowthBytes = 512;

// Rounds the request up to a multiple of 16 bytes, e.g. 5 gives 16 and 17 gives 32; size_ keeps
// the exact count, so the rounding is only unused room in the block.
void* AllocateRounded(int32_t byteCount) {
    const size_t rounded = (static_cast<size_t>(byteCount) + 15u) & ~static_cast<size_t>(15u);
    return std::malloc(rounded);
}

// Counts units up to the first zero; the text must be terminated.
size_t WideLength(const char16_t* text) {
    size_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

// Default-locale mapping: byte b <-> code unit b for 1..255. Fails on a unit above 255 and on an
// embedded zero (the runtime's conversion would stop early there and come up short).
bool ConvertUnits(const char16_t* from, int32_t count, char* to) {
    for (int32_t i = 0; i < count; ++i) {
        if (from[i] == 0 || from[i] > 255) {
            return false;
        }
        to[i] = static_cast<char>(static_cast<unsigned char>(from[i]));
    }
    return true;
}

// Byte b becomes code unit b; fails on an embedded zero.
bool ConvertUnits(const char* from, int32_t count, char16_t* to) {
    for (int32_t i = 0; i < count; ++i) {
        const unsigned char b = static_cast<unsigned char>(from[i]);
        if (b == 0) {
            return false;
        }
        to[i] = b;
    }
    return true;
}

// These overloads let the templates below measure either character type with one call.
size_t TextLength(const char* text) {
    return std::strlen(text);
}

size_t TextLength(const char16_t* text) {
    return WideLength(text);
}

// One-byte characters map to Narrow and char16_t to Wide.
template <typename Char>
constexpr StringForm FormOf() {
    return sizeof(Char) == 1 ? Narrow : Wide;
}

// Refuses any other value, which a StringForm could hold only through a cast.
bool ValidForm(int32_t form) {
    return form == Wide || form == Narrow;
}

}  // namespace

// Shared blocks are recognised by address, so ownership tests and freeing must go through this
// rather than through size_.
bool BmString::IsSharedEmpty(const void* p) {
    return p == gEmptyNarrow || p == gEmptyWide;
}

void* BmString::SharedEmpty(StringForm form) {
    return form == Narrow ? gEmptyNarrow : gEmptyWide;
}

// Leaves buffer_ pointing at freed memory; every caller replaces it right after.
void BmString::FreeOwned() {
    if (buffer_ && !IsSharedEmpty(buffer_)) {
        std::free(buffer_);
    }
}

// The empty state is the bare terminator in the shared block (size 1 Narrow, 2 Wide), so emptying
// never allocates.
void BmString::BecomeEmpty(StringForm form) {
    FreeOwned();
    form_ = form;
    buffer_ = SharedEmpty(form);
    size_ = EmptySize(form);
}

BmString::BmString() : form_(Wide), buffer_(SharedEmpty(Wide)), size_(2) {}

// Starts from the shared empty block so that AssignText's Clear has a valid buffer to release.
BmString::BmString(const char* text) : form_(Narrow), buffer_(SharedEmpty(Narrow)), size_(1) {
    AssignNarrow(text);
}

BmString::BmString(const char16_t* text) : form_(Wide), buffer_(SharedEmpty(Wide)), size_(2) {
    AssignWide(text);
}

// Starts empty in other's form, so Assign takes its byte-copy path instead of converting.
BmString::BmString(const BmString& other)
    : form_(other.form_), buffer_(SharedEmpty(other.form_)), size_(EmptySize(other.form_)) {
    Assign(other);
}

// An owned buffer with a size of zero or less is reported but still freed.
BmString::~BmString() {
    if (buffer_ && !IsSharedEmpty(buffer_)) {
        if (size_ <= 0) {
            BM_ASSERT_REPORT();
        }
        std::free(buffer_);
    }
    buffer_ = nullptr;
}

// Derived from size_, which includes the terminator: Narrow size 3 gives 2, Wide size 6 gives 2. A
// null buffer or zero size is reported and counts as 0.
int32_t BmString::Length() const {
    if (!buffer_ || size_ == 0) {
        BM_ASSERT_REPORT();
        return 0;
    }
    return form_ == Narrow ? size_ - 1 : size_ / 2 - 1;
}

// Compares in the current form's unit, with ch cut to unsigned char or char16_t, scanning from the
// last character down.
int32_t BmString::FindLast(int ch) const {
    for (int32_t i = Length() - 1; i >= 0; --i) {
        if (form_ == Narrow) {
            if (static_cast<const unsigned char*>(buffer_)[i] == static_cast<unsigned char>(ch)) {
                return i;
            }
        } else if (static_cast<const char16_t*>(buffer_)[i] == static_cast<char16_t>(ch)) {
            return i;
        }
    }
    return -1;
}

// Builds the other form in a fresh block: Narrow "abc" (size 4) gives n 4 and an 8-byte Wide block
// of 3 units plus terminator. The old buffer is freed only after the units converted, so a failure
// leaves the string unchanged.
template <typename To>
bool BmString::ConvertTo() {
    using From = std::conditional_t<sizeof(To) == 1, char16_t, char>;
    constexpr StringForm kForm = FormOf<To>();
    constexpr int32_t kUnit = sizeof(To);
    if (form_ == kForm) {
        return true;
    }
    const int32_t n = Capacity();  // characters including the terminator
    // An empty text becomes the new form's shared empty block, with no allocation.
    if (n <= 1) {
        BecomeEmpty(kForm);
        return true;
    }
    if (kUnit * static_cast<int64_t>(n) > kMaxStringBytes) {
        return false;  // 10000 or more narrow characters have no wide form within the limit
    }
    To* converted = static_cast<To*>(AllocateRounded(kUnit * n));
    if (!converted) {
        return false;
    }
    if (!ConvertUnits(static_cast<const From*>(buffer_), n - 1, converted)) {
        std::free(converted);
        return false;
    }
    converted[n - 1] = 0;
    FreeOwned();
    buffer_ = converted;
    size_ = kUnit * n;
    form_ = kForm;
    return true;
}

bool BmString::ToNarrow() {
    return ConvertTo<char>();
}

bool BmString::ToWide() {
    return ConvertTo<char16_t>();
}

// On failure the static empty text comes back, so callers always get a terminated text, but one
// that cannot be told apart from an empty string.
const char* BmString::NarrowText() {
    return ToNarrow() ? static_cast<const char*>(buffer_) : kNoNarrowText;
}

const char16_t* BmString::WideText() {
    return ToWide() ? static_cast<const char16_t*>(buffer_) : kNoWideText;
}

// It is this string that is converted, so a successful call can leave it in other's form. Sizes
// include the terminator, so equal sizes in one form mean equal unit counts.
bool BmString::Equals(const BmString& other) {
    if (form_ != other.form_) {
        const bool converted = other.form_ == Wide ? ToWide() : ToNarrow();
        if (!converted) {
            // This text has no form like other's (e.g. a unit above 255 against a narrow text),
            // so the two cannot hold the same characters.
            return false;
        }
    }
    if (size_ != other.size_) {
        return false;
    }
    const int32_t units = Capacity();
    if (form_ == Narrow) {
        const unsigned char* a = static_cast<const unsigned char*>(buffer_);
        const unsigned char* b = static_cast<const unsigned char*>(other.buffer_);
        // Every unit of the recorded length counts: a received text with a zero inside it must
        // not equal a different text of the same length.
        for (int32_t i = 0; i < units; ++i) {
            if (a[i] != b[i]) {
                return false;
            }
        }
        return true;
    }
    const char16_t* a = static_cast<const char16_t*>(buffer_);
    const char16_t* b = static_cast<const char16_t*>(other.buffer_);
    for (int32_t i = 0; i < units; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// A size of 0 is reported as a broken state before the reset.
void BmString::Clear() {
    if (size_ == 0) {
        BM_ASSERT_REPORT();
    }
    BecomeEmpty(form_);
}

// The string is emptied and set to the requested form before any size check, so every refusal
// below leaves it empty in that form.
bool BmString::SetBytes(StringForm form, int32_t byteCount, const void* bytes) {
    if (!ValidForm(form)) {
        BM_ASSERT_REPORT();
        Clear();
        return false;
    }
    if (byteCount == 0) {
        BM_ASSERT_REPORT();
    }
    Clear();
    form_ = form;
    buffer_ = SharedEmpty(form);
    size_ = EmptySize(form);
    if (byteCount < 1 || byteCount > kMaxStringBytes) {
        return false;
    }
    // A count equal to the bare terminator keeps the shared empty block, and bytes is not read.
    if (byteCount == EmptySize(form)) {
        return true;
    }
    if (!bytes || (form == Wide && byteCount % 2 != 0)) {
        BM_ASSERT_REPORT();  // half a code unit has no meaning
        return false;
    }
    void* block = AllocateRounded(byteCount);
    if (!block) {
        return false;
    }
    std::memcpy(block, bytes, static_cast<size_t>(byteCount));
    // The last unit is the terminator by contract; enforcing it keeps every reader in bounds
    // even when a caller's block lacks one.
    std::memset(static_cast<unsigned char*>(block) + byteCount - EmptySize(form), 0,
                static_cast<size_t>(EmptySize(form)));
    buffer_ = block;
    size_ = byteCount;
    return true;
}

// The previous buffer is not freed here; AppendText and Format either free it or give it back.
bool BmString::AllocateBuffer(StringForm form, int32_t byteCount) {
    if (!ValidForm(form)) {
        BM_ASSERT_REPORT();
        return false;
    }
    if (byteCount == 0) {
        BM_ASSERT_REPORT();
    }
    // On refusal nothing changes, not even the form: the kept buffer must stay readable as what it is.
    if (byteCount < 1 || byteCount > kMaxStringBytes) {
        return false;
    }
    // Once the count is accepted the form changes; if allocation then fails the string shows the
    // shared empty block, and the previous buffer is still the caller's.
    form_ = form;
    void* block = AllocateRounded(byteCount);
    if (!block) {
        buffer_ = SharedEmpty(form);
        size_ = EmptySize(form);
        return false;
    }
    buffer_ = block;
    size_ = byteCount;
    return true;
}

// With matching forms the bytes are copied at other's size; otherwise a copy of other is
// converted, so a Wide text with a unit above 255 assigned to a Narrow string leaves it empty,
// because AppendNarrow receives "".
BmString& BmString::Assign(const BmString& other) {
    if (&other == this) {
        return *this;
    }
    Clear();
    if (form_ == other.form_) {
        SetBytes(form_, other.size_, other.buffer_);
        return *this;
    }
    // Converting a copy keeps other's own form as it was.
    BmString temporary(other);
    if (form_ == Narrow) {
        AppendNarrow(temporary.NarrowText());
    } else {
        AppendWide(temporary.WideText());
    }
    return *this;
}

// Text of the other form first goes into a temporary of its own form, which is converted and
// appended to the cleared string.
template <typename Char>
BmString& BmString::AssignText(const Char* text) {
    constexpr StringForm kForm = FormOf<Char>();
    constexpr int32_t kUnit = sizeof(Char);
    Clear();
    if (!text) {
        BM_ASSERT_REPORT();
        return *this;
    }
    if (form_ != kForm) {
        BmString temporary(text);
        return kForm == Narrow ? AppendWide(temporary.WideText()) : AppendNarrow(temporary.NarrowText());
    }
    const size_t len = TextLength(text);
    // The text with its terminator must fit the limit: a Narrow length below 20000, or a Wide
    // length below 10000 (9999 units plus terminator make 20000 bytes).
    if (len >= static_cast<size_t>(kMaxStringBytes / kUnit)) {
        return *this;  // too long: stays empty
    }
    SetBytes(kForm, kUnit * (static_cast<int32_t>(len) + 1), text);
    return *this;
}

// Example: Narrow "ab" (size 3) plus "cd" gives newSize 5; two bytes of "ab" are copied, then "cd"
// with its terminator at offset 2.
template <typename Char>
BmString& BmString::AppendText(const Char* text) {
    constexpr StringForm kForm = FormOf<Char>();
    constexpr int32_t kUnit = sizeof(Char);
    // Appending to a text that stayed in the other form would corrupt it, so a failed conversion
    // stops here.
    if (!(kForm == Narrow ? ToNarrow() : ToWide())) {
        return *this;
    }
    if (!text) {
        BM_ASSERT_REPORT();
        return *this;
    }
    const size_t len = TextLength(text);
    if (len == 0) {
        return *this;
    }
    void* oldBuffer = buffer_;
    // A size below one unit is treated as the bare terminator.
    const int32_t oldSize = size_ < kUnit ? kUnit : size_;
    const int64_t newSize = static_cast<int64_t>(oldSize) + kUnit * static_cast<int64_t>(len);
    // AllocateBuffer did not free the old block, so on refusal it is restored together with its
    // size.
    if (newSize > kMaxStringBytes || !AllocateBuffer(kForm, static_cast<int32_t>(newSize))) {
        buffer_ = oldBuffer;
        size_ = oldSize;
        return *this;
    }
    unsigned char* out = static_cast<unsigned char*>(buffer_);
    const size_t textBytes = kUnit * (len + 1);
    // An empty old text (terminator only) contributes nothing; only the appended text and its
    // terminator are copied.
    if (oldSize < 2 * kUnit) {
        std::memcpy(out, text, textBytes);
    } else {
        std::memcpy(out, oldBuffer, static_cast<size_t>(oldSize - kUnit));
        std::memcpy(out + oldSize - kUnit, text, textBytes);  // text may live in oldBuffer: freed below
    }
    if (!IsSharedEmpty(oldBuffer)) {
        std::free(oldBuffer);
    }
    return *this;
}

BmString& BmString::AssignNarrow(const char* text) {
    return AssignText(text);
}

BmString& BmString::AssignWide(const char16_t* text) {
    return AssignText(text);
}

BmString& BmString::AppendNarrow(const char* text) {
    return AppendText(text);
}

BmString& BmString::AppendWide(const char16_t* text) {
    return AppendText(text);
}

// Each attempt takes its own va_copy, because a va_list can be consumed only once. The largest
// heap buffer below the limit is 19968 bytes, giving 9983 characters.
int32_t BmString::Format(const char16_t* format, ...) {
    Clear();
    if (!format) {
        BM_ASSERT_REPORT();
        return 0;
    }
    BecomeEmpty(Wide);

    char16_t local[kFormatFirstChars + 1];
    va_list args;
    va_start(args, format);
    va_list attempt;
    va_copy(attempt, args);
    int32_t written = FormatWideBounded(local, kFormatFirstChars, format, attempt);
    va_end(attempt);
    if (written >= 0) {
        va_end(args);
        local[written] = 0;
        // An empty result and a refused copy both end as an empty string returning 0.
        if (written == 0 || !SetBytes(Wide, 2 * written + 2, local)) {
            return 0;
        }
        return written;
    }

    for (int32_t bytes = kFormatSecondBytes; bytes <= kMaxStringBytes; bytes += kFormatGrowthBytes) {
        Clear();
        if (!AllocateBuffer(Wide, bytes)) {
            break;
        }
        char16_t* out = static_cast<char16_t*>(buffer_);
        va_copy(attempt, args);
        written = FormatWideBounded(out, bytes / 2 - 1, format, attempt);
        va_end(attempt);
        if (written >= 0) {
            va_end(args);
            if (written == 0) {
                Clear();
                return 0;
            }
            out[written] = 0;
            size_ = 2 * written + 2;
            return written;
        }
    }
    va_end(args);
    Clear();
    return 0;
}

// When out is this string, the source is copied first, because out is emptied before it is read.
BmString& BmString::Right(BmString& out, int32_t count) {
    if (&out == this) {
        BmString source(*this);
        return source.Right(out, count);
    }
    // SetBytes below gives out this string's form.
    out.BecomeEmpty(Wide);
    if (count < 0) {
        BM_ASSERT_REPORT();
        count = 0;
    }
    const int32_t length = Length();
    if (count > length) {
        count = length;
    }
    const int32_t unit = form_ == Narrow ? 1 : 2;
    // Example: Narrow "hello" (size 6) with count 2 gives bytes 3, read from offset 3: "lo" and
    // its terminator.
    const int32_t bytes = (count + 1) * unit;
    const unsigned char* from = static_cast<const unsigned char*>(buffer_) + (size_ - bytes);
    bool terminated = true;
    // Checks the last unit of the slice, the source's terminator, for zero.
    for (int32_t i = bytes - unit; i < bytes; ++i) {
        terminated = terminated && from[i] == 0;
    }
    if (!terminated) {
        BM_ASSERT_REPORT();  // the source was not terminated where its size says
    }
    out.SetBytes(form_, bytes, from);
    return out;
}

// Example: Narrow "ab" (size 3) with WriteBuffer(5) gets a 6-byte block holding "ab" and four
// zeros. A count within Length returns the current buffer, which for count 0 on an empty string is
// the shared block.
void* BmString::WriteBuffer(int32_t count) {
    if (count < 0) {
        BM_ASSERT_REPORT();
    }
    if (count <= Length()) {
        return buffer_;
    }
    const int64_t bytes =
        form_ == Narrow ? static_cast<int64_t>(count) + 1 : 2 * static_cast<int64_t>(count) + 2;
    if (bytes > kMaxStringBytes) {
        return nullptr;
    }
    const int32_t newSize = static_cast<int32_t>(bytes);
    unsigned char* block = static_cast<unsigned char*>(AllocateRounded(newSize));
    if (!block) {
        return nullptr;
    }
    // The old terminator is copied too, and the rest is zeroed, so the buffer reads as terminated
    // before CommitLength.
    std::memcpy(block, buffer_, static_cast<size_t>(size_));
    std::memset(block + size_, 0, static_cast<size_t>(newSize - size_));
    FreeOwned();
    buffer_ = block;
    size_ = newSize;
    return block;
}

char* BmString::NarrowWriteBuffer(int32_t count) {
    // A wide buffer handed out as narrow storage would be misread afterwards: refuse instead.
    if (!ToNarrow()) {
        return nullptr;
    }
    return static_cast<char*>(WriteBuffer(count));
}

// A count below -1 is reported and treated as 0. A shared empty buffer means nothing was written,
// so the string ends empty.
void BmString::CommitLength(int32_t count) {
    if (count < -1) {
        BM_ASSERT_REPORT();
        count = 0;
    }
    if (count == 0 || IsSharedEmpty(buffer_)) {
        Clear();
        return;
    }
    const int32_t capacity = Capacity();
    // Measures up to the first zero within the capacity; a text with no zero runs to the capacity
    // and is cut below.
    if (count == -1) {
        count = 0;
        if (form_ == Narrow) {
            const char* text = static_cast<const char*>(buffer_);
            while (count < capacity && text[count] != 0) {
                ++count;
            }
        } else {
            const char16_t* text = static_cast<const char16_t*>(buffer_);
            while (count < capacity && text[count] != 0) {
                ++count;
            }
        }
        if (count == 0) {
            Clear();
            return;
        }
    }
    // Keeps room for the terminator: Wide size 12 (capacity 6) with count 8 is cut to 5, giving
    // size 12 again.
    if (count >= capacity) {
        BM_ASSERT_REPORT();
        count = capacity - 1;
    }
    if (form_ == Narrow) {
        static_cast<char*>(buffer_)[count] = 0;
        size_ = count + 1;
    } else {
        static_cast<char16_t*>(buffer_)[count] = 0;
        size_ = 2 * count + 2;
    }
}
