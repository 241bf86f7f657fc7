#include "COMMON/BM_TEXT/saying.h"

namespace says {
// "Sucess" as the system has always written it: scripts on the tablets look for these bytes.
const Saying kDownloadSuccess{"DownloadSuccess", "Download Sucess", kJournalInfo, kToWindow};
const Saying kDownloadError{"DownloadError", "ERROR: Could not Download new EXE", kJournalError, kToWindow};
const Saying kStartPause{"StartPause", "Torvix ended after {seconds} s, {times} times: next start in {pause}",
                         kJournalWarning, kToWindow};
const Saying kDownloadPause{"DownloadPause", "Download failed ({cause}): next try in {pause}", kJournalError,
                            kToWindow};
const Saying kVersionStillDiffers{"VersionStillDiffers",
                                  "Version still differs after download: next try in {pause}",
                                  kJournalWarning, kToWindow};
const Saying kConfigurationProblem{"ConfigurationProblem", "quillon: {problem}", kJournalError, kToStderr};
const Saying kNoGatewayClient{"NoGatewayClient", "quillon: cannot create the gateway client; stopping",
                              kJournalError, kToStderr};
const Saying kKeysUnusable{"KeysUnusable", "quillon: {problem}: every update is refused", kJournalError,
                           kToStderr};
const Saying kRuntimeFolderUnusable{"RuntimeFolderUnusable",
                                    "quillon: runtime folder unusable ({problem}); the application counts as "
                                    "not running",
                                    kJournalWarning, kToStderr};
// A refused file (by its signature, or the same file as a release rolled back) is a failure; a
// file that cannot be opened is said for the record only.
const Saying kRefusedCountsAsMissing{"RefusedCountsAsMissing", "{file} counts as missing ({cause})",
                                     kJournalError, kToStderr};
const Saying kUnusableCountsAsMissing{"UnusableCountsAsMissing", "{file} counts as missing ({cause})",
                                      kJournalInfo, kToStderr};
const Saying kDownloadFailed{"DownloadFailed", "Download failed: {cause}", kJournalError, kToStderr};
const Saying kDamagedRecord{"DamagedRecord", "quillon: {path}: damaged record ignored ({why})",
                            kJournalWarning, kToStderr};
const Saying kPreviousNotKept{"PreviousNotKept", "quillon: previous version not kept ({why})",
                              kJournalWarning, kToStderr};
const Saying kRefusalNotKept{"RefusalNotKept", "quillon: refusal not kept on disk ({why})", kJournalWarning,
                             kToStderr};
// A refusal record that cannot be written: the refusal holds for this run only.
const Saying kRefusalNotWritten{"RefusalNotWritten", "quillon: {why}", kJournalError, kToStderr};
const Saying kRefusalWritten{"RefusalWritten", "quillon: the refusal of Torvix {version} is written",
                             kJournalWarning, kToStderr};
const Saying kNoStatusServer{"NoStatusServer", "quillon: no status for --status ({why})", kJournalWarning,
                             kToStderr};
const Saying kWindowShown{"WindowShown", "WINDOW: show {window}", kJournalInfo, kToStderr};
const Saying kWindowHidden{"WindowHidden", "WINDOW: hide {window}", kJournalInfo, kToStderr};
const Saying kTrayIconAdded{"TrayIconAdded", "TRAY: add icon {icon}", kJournalInfo, kToStderr};
const Saying kTrayIconModified{"TrayIconModified", "TRAY: modify icon {icon}", kJournalInfo, kToStderr};
const Saying kTrayIconDeleted{"TrayIconDeleted", "TRAY: delete", kJournalInfo, kToStderr};
const Saying kTrayIconGoneWithWindow{"TrayIconGoneWithWindow", "TRAY: delete (its window was destroyed)",
                                     kJournalInfo, kToStderr};
const Saying kMenuShown{"MenuShown", "MENU: {items}", kJournalInfo, kToStderr};
}  // namespace says

namespace {
const Saying* const kAll[] = {
    &says::kDownloadSuccess,
    &says::kDownloadError,
    &says::kStartPause,
    &says::kDownloadPause,
    &says::kVersionStillDiffers,
    &says::kConfigurationProblem,
    &says::kNoGatewayClient,
    &says::kKeysUnusable,
    &says::kRuntimeFolderUnusable,
    &says::kRefusedCountsAsMissing,
    &says::kUnusableCountsAsMissing,
    &says::kDownloadFailed,
    &says::kDamagedRecord,
    &says::kPreviousNotKept,
    &says::kRefusalNotKept,
    &says::kRefusalNotWritten,
    &says::kRefusalWritten,
    &says::kWindowShown,
    &says::kWindowHidden,
    &says::kTrayIconAdded,
    &says::kTrayIconModified,
    &says::kTrayIconDeleted,
    &says::kTrayIconGoneWithWindow,
    &says::kMenuShown,
    &says::kNoStatusServer,
};
}  // namespace

Said Fill(const Saying& saying, std::initializer_list<SayingField> fields) {
    Said said{"", saying.priority};
    const std::string_view text = saying.text;
    size_t at = 0;
    while (at < text.size()) {
        const size_t open = text.find('{', at);
        const size_t close = open == std::string_view::npos ? open : text.find('}', open);
        if (close == std::string_view::npos) {
            said.text.append(text.substr(at));
            break;
        }
        said.text.append(text.substr(at, open - at));
        const std::string_view name = text.substr(open + 1, close - open - 1);
        const SayingField* given = nullptr;
        for (const SayingField& field : fields) {
            if (field.first == name) {
                given = &field;
            }
        }
        said.text.append(given != nullptr ? given->second : text.substr(open, close - open + 1));
        at = close + 1;
    }
    return said;
}

const Saying* const* AllSayings(size_t* count) {
    *count = sizeof kAll / sizeof kAll[0];
    return kAll;
}
