#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "COMMON/BM_TEXT/saying.h"
#include "tests/support/files.h"

namespace {

const std::string kPinned = QUILLON_SOURCE_DIR "/tests/BM_TEXT/";

struct PinnedRow {
    std::string name, priority, goesTo, text;
};

// The text of a row, its escapes undone ("@FILE": the content of that file beside the table).
std::string Unescaped(const std::string& text) {
    if (text.rfind('@', 0) == 0) {
        return ReadFile(kPinned + text.substr(1));
    }
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
    }
    return out;
}

std::vector<PinnedRow> PinnedRows() {
    std::vector<PinnedRow> rows;
    std::istringstream table(ReadFile(kPinned + "catalogue.tsv"));
    std::string line;
    while (std::getline(table, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        PinnedRow row;
        std::istringstream fields(line);
        std::getline(fields, row.name, '\t');
        std::getline(fields, row.priority, '\t');
        std::getline(fields, row.goesTo, '\t');
        std::getline(fields, row.text);
        row.text = Unescaped(row.text);
        rows.push_back(row);
    }
    return rows;
}

std::string PriorityWord(int priority) {
    switch (priority) {
        case kJournalError:
            return "error";
        case kJournalWarning:
            return "warning";
        case kJournalInfo:
            return "info";
    }
    return std::to_string(priority);
}

std::string GoesToWords(unsigned goesTo) {
    const std::pair<unsigned, const char*> words[] = {
        {kToWindow, "window"},         {kToStderr, "stderr"}, {kToEventReport, "event-report"},
        {kToServiceStatus, "STATUS="}, {kToStdout, "stdout"}, {kInOtherText, "in-other-text"},
    };
    std::string out;
    for (const auto& [bit, word] : words) {
        if ((goesTo & bit) != 0) {
            out += (out.empty() ? "" : "+") + std::string(word);
        }
    }
    return out;
}

// Every entry's exact text, priority and way out, against the table in catalogue.tsv: rewording
// a text is a change of that table.
TEST(Saying, EveryEntryIsPinned) {
    const std::vector<PinnedRow> rows = PinnedRows();
    size_t count = 0;
    const Saying* const* all = AllSayings(&count);
    ASSERT_EQ(count, rows.size()) << "an entry without its row, or a row without its entry";
    std::set<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        const Saying& saying = *all[i];
        EXPECT_EQ(rows[i].name, saying.name) << "the rows follow the catalogue's order";
        EXPECT_TRUE(names.insert(saying.name).second) << saying.name;
        EXPECT_EQ(rows[i].text, saying.text) << saying.name;
        EXPECT_EQ(rows[i].priority, PriorityWord(saying.priority)) << saying.name;
        EXPECT_EQ(rows[i].goesTo, GoesToWords(saying.goesTo)) << saying.name;
    }
    // A few names against the entries call sites use, so that the table's names are theirs.
    EXPECT_STREQ("DownloadSuccess", says::kDownloadSuccess.name);
    EXPECT_STREQ("Usage", says::kUsage.name);
    EXPECT_STREQ("AssertionReport", says::kAssertionReport.name);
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

// A refusal is known by the start of its entry's text, up to the first field.
TEST(Saying, BeginsAsKnowsATextFilledFromItsEntry) {
    EXPECT_TRUE(
        BeginsAs(Fill(says::kNoValidSignature, {{"why", "not signed"}}).text, says::kNoValidSignature));
    EXPECT_TRUE(BeginsAs("no valid signature: ", says::kNoValidSignature));
    EXPECT_FALSE(BeginsAs("no valid signature", says::kNoValidSignature));
    EXPECT_FALSE(BeginsAs("TORVIX.EXE: no valid signature: x", says::kNoValidSignature));
    // An entry without fields: only its whole text.
    EXPECT_TRUE(BeginsAs("Download Sucess", says::kDownloadSuccess));
    EXPECT_FALSE(BeginsAs("Download Sucess!", says::kDownloadSuccess));
}

}  // namespace
