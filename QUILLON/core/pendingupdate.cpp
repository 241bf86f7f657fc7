/*
 * Counts the failed tries for one offered version. Once the count reaches kTriesBeforeStart, the
 * installed version starts instead, and the event report is handed out once per offer and cause.
 */
#include "QUILLON/core/pendingupdate.h"

void PendingUpdate::Failed(const std::string& offered, const std::string& cause, int64_t wallNow) {
    // A different offer resets everything, reported_ included, so the new offer is counted from
    // one and reported again.
    if (offered != version_) {
        *this = PendingUpdate();
        version_ = offered;
        since_ = wallNow;
    }
    ++tries_;
    cause_ = cause.empty() ? std::string(says::kNoCauseKnown.text) : cause;
}

bool PendingUpdate::StartsInstalled(const std::string& offered) const {
    return !offered.empty() && offered == version_ && tries_ >= kTriesBeforeStart;
}

Said PendingUpdate::StartLine(const std::string& installed) const {
    return Fill(says::kUpdateFailedStartInstalled, {{"version", version_},
                                                    {"tries", std::to_string(tries_)},
                                                    {"cause", cause_},
                                                    {"installed", installed}});
}

std::optional<std::string> PendingUpdate::TakeReport(const std::string& installed) {
    // The key joins the version and the cause, so the same offer failing for a new cause is
    // reported again.
    const std::string key = version_ + "\n" + cause_;
    if (!StartsInstalled(version_) || key == reported_) {
        return std::nullopt;
    }
    reported_ = key;
    return Fill(says::kUpdatePendingReport, {{"version", version_},
                                             {"tries", std::to_string(tries_)},
                                             {"cause", cause_},
                                             {"installed", installed}})
        .text;
}
