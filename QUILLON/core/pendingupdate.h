// The gateway's offer that keeps failing to install: the same offered version whose download
// fails, whatever the cause (the link lost mid-file, a full device root, a file of another
// version). A start holds the checks until the application ends, so a passing fault must not
// start it at once: the download is tried again, and only after kTriesBeforeStart failed tries in
// a row is the installed version started meanwhile. Pure rules on texts and wall time handed in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "COMMON/BM_TEXT/saying.h"

class PendingUpdate {
public:
    static constexpr uint32_t kTriesBeforeStart = 3;

    // A try to take `offered` failed for `cause` at wall time `wallNow` (seconds since 1970).
    // Another offer than the pending one starts the count again.
    void Failed(const std::string& offered, const std::string& cause, int64_t wallNow);
    // The installed version matches the offer, or the offer is gone: nothing is pending.
    void Clear() { *this = PendingUpdate(); }
    // Whether the installed version is to be started while the gateway offers `offered`: its
    // tries have failed kTriesBeforeStart times in a row.
    bool StartsInstalled(const std::string& offered) const;
    // The line for the window and standard error when the installed version is started instead:
    // "Update to 1.2.4.0 failed 3 times (<cause>): starting the installed version 1.2.3.4".
    Said StartLine(const std::string& installed) const;
    // The event report for the gateway, once per offer and cause: its text, else nothing.
    std::optional<std::string> TakeReport(const std::string& installed);

    bool Pending() const { return !version_.empty(); }
    const std::string& Version() const { return version_; }
    const std::string& Cause() const { return cause_; }
    int64_t Since() const { return since_; }  // wall time of the first failed try of this offer
    uint32_t Tries() const { return tries_; }

private:
    std::string version_;
    std::string cause_;
    int64_t since_ = 0;
    uint32_t tries_ = 0;
    std::string reported_;  // the offer and cause last reported to the gateway
};
