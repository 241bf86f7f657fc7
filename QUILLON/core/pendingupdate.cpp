#include "QUILLON/core/pendingupdate.h"

void PendingUpdate::Failed(const std::string& offered, const std::string& cause, int64_t wallNow) {
    if (offered != version_) {
        *this = PendingUpdate();
        version_ = offered;
        since_ = wallNow;
    }
    ++tries_;
    cause_ = cause.empty() ? "no cause known" : cause;
}

bool PendingUpdate::StartsInstalled(const std::string& offered) const {
    return !offered.empty() && offered == version_ && tries_ >= kTriesBeforeStart;
}

std::string PendingUpdate::StartLine(const std::string& installed) const {
    return "Update to " + version_ + " failed " + std::to_string(tries_) + " times (" + cause_ +
           "): starting the installed version " + installed;
}

std::optional<std::string> PendingUpdate::TakeReport(const std::string& installed) {
    const std::string key = version_ + "\n" + cause_;
    if (!StartsInstalled(version_) || key == reported_) {
        return std::nullopt;
    }
    reported_ = key;
    return "Update to " + version_ + " pending: failed " + std::to_string(tries_) + " times (" + cause_ +
           "); installed " + installed + " started";
}
