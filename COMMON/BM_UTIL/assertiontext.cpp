// Composes an assertion report's text (the catalogue's kAssertionReport) and delivers it to the
// observer and the handler. It stands above bmstring, which reports through bmassert below it.
#include <string>
#include <string_view>

#include "COMMON/BM_TEXT/saying.h"
#include "COMMON/BM_UTIL/bmassert.h"
#include "COMMON/BM_UTIL/bmstring.h"

namespace {

AssertionObserver gObserver = nullptr;
AssertionHandler gHandler = nullptr;

// Keeps what follows the last backslash (the only separator); a path without one is used whole.
std::string_view ReportedFileName(const char* file) {
    const std::string_view path = file != nullptr ? file : "";
    const size_t slash = path.rfind('\\');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void Compose(const char* file, int32_t line) {
    BmString build(kBuildString);
    const Said said = Fill(
        says::kAssertionReport,
        {{"file", ReportedFileName(file)}, {"line", std::to_string(line)}, {"build", build.NarrowText()}});
    // Wide, as it has always gone to the gateway; the file name's bytes are taken one by one.
    BmString text(said.text.c_str());
    text.ToWide();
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
