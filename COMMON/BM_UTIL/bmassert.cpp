#include "COMMON/BM_UTIL/bmassert.h"

extern const char16_t kBuildString[] = u"6.9 Build 114.0 Rel";

namespace {

AssertionComposer gComposer = nullptr;

// Set while a report is composed or delivered: the string code and the handler's send may
// report again, and such a report is dropped rather than recursed into.
bool gReporting = false;

class ReportingScope {
public:
    ReportingScope() { gReporting = true; }
    ~ReportingScope() { gReporting = false; }
    ReportingScope(const ReportingScope&) = delete;
    ReportingScope& operator=(const ReportingScope&) = delete;
};

}  // namespace

void SetAssertionComposer(AssertionComposer composer) {
    gComposer = composer;
}

void ReportAssertion(const char* file, int32_t line, bool send) {
    if (!send || gReporting || gComposer == nullptr) {
        return;
    }
    ReportingScope scope;
    gComposer(file ? file : "", line);
}
