// The control requests other processes send to a window's socket ("QUI1 TAP 100 200", ...).
#include "COMMON/BM_UI/controlrequest.h"

#include "COMMON/BM_UI/uicontrol.h"
#include "COMMON/BM_UI/uireport.h"

namespace {
constexpr int32_t kMaxTapCoordinate = 32767;  // lParam carries 16-bit signed coordinates

// A decimal number of at most 10 digits in [0, max]; false for anything else.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* out) {
    // At most ten digits keeps v below 10^10, so the accumulation cannot overflow uint64_t, and
    // "007" parses as 7.
    if (text.empty() || text.size() > 10) {
        return false;
    }
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > max) {
        return false;
    }
    *out = v;
    return true;
}

// Splits "WORD rest" at the first space.
void SplitWord(const std::string& text, std::string* word, std::string* rest) {
    // Only the first space splits, so "100 200 300" gives "100" and "200 300", and the second part
    // later fails as a number; with no space, rest is empty.
    const size_t sp = text.find(' ');
    *word = text.substr(0, sp);
    *rest = sp == std::string::npos ? std::string() : text.substr(sp + 1);
}

// Bytes 0x80 and above pass, so UTF-8 text such as a menu label is kept, while tabs and newlines
// are rejected.
bool HasControlBytes(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

bool HandleTap(BmWindow& w, const std::string& args) {
    std::string xs, ys;
    SplitWord(args, &xs, &ys);
    uint64_t x = 0, y = 0;
    // "TAP 100 200" gives x 100 and y 200; a missing or extra coordinate, or one above 32767,
    // rejects the request.
    if (!ParseNumber(xs, kMaxTapCoordinate, &x) || !ParseNumber(ys, kMaxTapCoordinate, &y)) {
        return false;
    }
    return InjectTap(&w, static_cast<int32_t>(x), static_cast<int32_t>(y)) == TRUE;
}

bool HandleMenu(const std::string& args) {
    std::string kind, value;
    SplitWord(args, &kind, &value);
    // "none" must stand alone; "none x" falls through every branch and is rejected.
    if (kind == "none" && value.empty()) {
        InjectMenuDismiss();
        return true;
    }
    if (kind == "id") {
        uint64_t id = 0;
        if (!ParseNumber(value, 0xFFFFFFFFu, &id)) {
            return false;
        }
        InjectMenuChoiceId(static_cast<uintptr_t>(id));
        return true;
    }
    // The label is everything after "text ", with inner spaces included.
    if (kind == "text" && !value.empty()) {
        InjectMenuChoiceText(value);
        return true;
    }
    return false;
}
}  // namespace

bool HandleControlRequest(BmWindow& w, const std::string& request) {
    // The whole request is checked before splitting, so neither the verb nor any argument can
    // carry control bytes.
    if (HasControlBytes(request)) {
        return false;
    }
    std::string verb, args;
    SplitWord(request, &verb, &args);
    bool ok = false;
    if (verb == "TAP") {
        ok = HandleTap(w, args);
    } else if (verb == "MENU") {
        ok = HandleMenu(args);
    } else if (verb == "TRAYTAP" && args.empty()) {
        ok = InjectTrayTap() == TRUE;
    } else if (verb == "PNG" && args.size() > 1 && args[0] == '/') {
        ok = SaveWindowPng(&w, args) == TRUE;
    }
    // Only requests that were carried out are reported here, with their full text; rejected ones
    // return false with no report.
    if (ok) {
        UiReport(Fill(says::kControlDone, {{"request", request}}));
    }
    return ok;
}
