// Composes an assertion report's text, "<file>(line <n>: <build>)", and delivers it to the
// observer and the handler. It stands above bmstring, which reports through bmassert below it.
#include <cstring>

#include "COMMON/BM_UTIL/bmassert.h"
#include "COMMON/BM_UTIL/bmstring.h"

namespace {

AssertionObserver gObserver = nullptr;
AssertionHandler gHandler = nullptr;

// Keeps what follows the last "\" (the only separator); a path without one is used whole.
BmString ReportedFileName(const char* file) {
    BmString name(file);
    name.ToWide();
    const int32_t slash = name.FindLast('\\');
    if (slash < 0) {
        return name;
    }
    BmString kept;
    name.Right(kept, static_cast<int32_t>(std::strlen(file)) - slash - 1);
    return kept;
}

void Compose(const char* file, int32_t line) {
    BmString name = ReportedFileName(file);
    BmString text;
    text.Format(u"%s(line %d: %s)", name.WideText(), static_cast<int>(line), kBuildString);
    if (gObserver) {
        gObserver(text);
    }
    if (gHandler) {
        gHandler(text);
    }
}

}  // namespace

void SetAssertionHandler(AssertionHandler handler) {
    gHandler = handler;
    SetAssertionComposer(Compose);
}

void SetAssertionObserver(AssertionObserver observer) {
    gObserver = observer;
    SetAssertionComposer(Compose);
}
