#include <gtest/gtest.h>

#include <set>
#include <string>

#include "COMMON/BM_TEXT/saying.h"

namespace {

// Every entry's exact text, priority and way out: rewording a text is a change of this table.
TEST(Saying, EveryEntryIsPinned) {
    struct Row {
        const Saying& saying;
        const char* text;
        int priority;
        unsigned goesTo;
    };
    const Row rows[] = {
        {says::kDownloadSuccess, "Download Sucess", kJournalInfo, kToWindow},
        {says::kDownloadError, "ERROR: Could not Download new EXE", kJournalError, kToWindow},
        {says::kStartPause, "Torvix ended after {seconds} s, {times} times: next start in {pause}",
         kJournalWarning, kToWindow},
        {says::kDownloadPause, "Download failed ({cause}): next try in {pause}", kJournalError, kToWindow},
        {says::kVersionStillDiffers, "Version still differs after download: next try in {pause}",
         kJournalWarning, kToWindow},
        {says::kConfigurationProblem, "quillon: {problem}", kJournalError, kToStderr},
        {says::kNoGatewayClient, "quillon: cannot create the gateway client; stopping", kJournalError,
         kToStderr},
        {says::kKeysUnusable, "quillon: {problem}: every update is refused", kJournalError, kToStderr},
        {says::kRuntimeFolderUnusable,
         "quillon: runtime folder unusable ({problem}); the application counts as not running",
         kJournalWarning, kToStderr},
        {says::kRefusedCountsAsMissing, "{file} counts as missing ({cause})", kJournalError, kToStderr},
        {says::kUnusableCountsAsMissing, "{file} counts as missing ({cause})", kJournalInfo, kToStderr},
        {says::kDownloadFailed, "Download failed: {cause}", kJournalError, kToStderr},
        {says::kDamagedRecord, "quillon: {path}: damaged record ignored ({why})", kJournalWarning, kToStderr},
        {says::kPreviousNotKept, "quillon: previous version not kept ({why})", kJournalWarning, kToStderr},
        {says::kRefusalNotKept, "quillon: refusal not kept on disk ({why})", kJournalWarning, kToStderr},
        {says::kRefusalNotWritten, "quillon: {why}", kJournalError, kToStderr},
        {says::kRefusalWritten, "quillon: the refusal of Torvix {version} is written", kJournalWarning,
         kToStderr},
        {says::kWindowShown, "WINDOW: show {window}", kJournalInfo, kToStderr},
        {says::kWindowHidden, "WINDOW: hide {window}", kJournalInfo, kToStderr},
        {says::kTrayIconAdded, "TRAY: add icon {icon}", kJournalInfo, kToStderr},
        {says::kTrayIconModified, "TRAY: modify icon {icon}", kJournalInfo, kToStderr},
        {says::kTrayIconDeleted, "TRAY: delete", kJournalInfo, kToStderr},
        {says::kTrayIconGoneWithWindow, "TRAY: delete (its window was destroyed)", kJournalInfo, kToStderr},
        {says::kMenuShown, "MENU: {items}", kJournalInfo, kToStderr},
        {says::kNoStatusServer, "quillon: no status for --status ({why})", kJournalWarning, kToStderr},
    };
    size_t count = 0;
    const Saying* const* all = AllSayings(&count);
    ASSERT_EQ(count, sizeof rows / sizeof rows[0]) << "an entry without its row, or a row without its entry";
    std::set<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(all[i], &rows[i].saying) << "the rows follow the catalogue's order";
        EXPECT_TRUE(names.insert(all[i]->name).second) << all[i]->name;
        EXPECT_STREQ(rows[i].text, rows[i].saying.text) << rows[i].saying.name;
        EXPECT_EQ(rows[i].priority, rows[i].saying.priority) << rows[i].saying.name;
        EXPECT_EQ(rows[i].goesTo, rows[i].saying.goesTo) << rows[i].saying.name;
    }
}

TEST(Saying, FillPutsEachValueInItsPlaceAndKeepsTheEntrysPriority) {
    const Said said =
        Fill(says::kDamagedRecord, {{"why", "repeated key 'time'"}, {"path", "/r/TORVIX.EXE.trial"}});
    EXPECT_EQ("quillon: /r/TORVIX.EXE.trial: damaged record ignored (repeated key 'time')", said.text);
    EXPECT_EQ(kJournalWarning, said.priority);
    // A value is taken as it is, braces included; a field not given stays visible.
    EXPECT_EQ("quillon: {x}: damaged record ignored ({why})",
              Fill(says::kDamagedRecord, {{"path", "{x}"}}).text);
    EXPECT_EQ("quillon: cannot create the gateway client; stopping", Fill(says::kNoGatewayClient).text);
}

}  // namespace
