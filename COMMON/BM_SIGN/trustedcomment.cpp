/*
 * Reads the facts in a minisign trusted comment and judges them against the name a file is to be
 * installed as; also turns a signing time into text for people. ParseTrustedComment splits the
 * comment on tabs and keeps the first timestamp: and file: fields. ReleaseRuleProblem turns those
 * facts into an empty string or a refusal text, and quotes the signed name through Shown so that
 * the comment's bytes cannot break a status line.
 */
#include "COMMON/BM_SIGN/trustedcomment.h"

#include <ctime>

#include "COMMON/BM_TEXT/saying.h"

namespace {
constexpr std::string_view kTimestampField = "timestamp:";
constexpr std::string_view kFileField = "file:";
// Eighteen digits stay below the int64_t maximum of about 9.2e18, so the loop in ParseSeconds
// cannot overflow.
constexpr size_t kMaxTimestampDigits = 18;  // fits int64_t
constexpr size_t kMaxShownNameChars = 64;

// Example: "123" gives 123, while "", "12a" or nineteen digits give nothing. A sign or spaces are
// not accepted.
std::optional<int64_t> ParseSeconds(std::string_view digits) {
    if (digits.empty() || digits.size() > kMaxTimestampDigits) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// A name from the comment as a refusal shows it: bounded, control characters as '?'.
std::string Shown(const std::string& name) {
    std::string out = name.substr(0, kMaxShownNameChars);
    for (char& c : out) {
        const auto b = static_cast<unsigned char>(c);
        c = b < 0x20 || b == 0x7F ? '?' : c;
    }
    // Example: a 70-character name shows its first 64 characters followed by "...".
    return out.size() < name.size() ? out + "..." : out;
}
}  // namespace

SignedFacts ParseTrustedComment(std::string_view comment) {
    SignedFacts facts;
    bool sawTimestamp = false;
    while (true) {
        const size_t tab = comment.find('\t');
        const std::string_view field = comment.substr(0, tab);
        // The first timestamp field is the only one read, even when it fails to parse:
        // sawTimestamp marks it, not signedAt. A later "file:" field is ignored once one has been
        // seen, even if that one was empty.
        if (!sawTimestamp && field.substr(0, kTimestampField.size()) == kTimestampField) {
            sawTimestamp = true;
            facts.signedAt = ParseSeconds(field.substr(kTimestampField.size()));
        } else if (!facts.file && field.substr(0, kFileField.size()) == kFileField) {
            facts.file = std::string(field.substr(kFileField.size()));
        }
        if (tab == std::string_view::npos) {
            return facts;
        }
        comment.remove_prefix(tab + 1);
    }
}

std::string ReleaseRuleProblem(const SignedFacts& facts, const std::string& installedName,
                               bool legacyPasses) {
    // The legacy pass comes first, so when it is allowed, a comment with neither field never
    // reaches the file-name test.
    if (legacyPasses && facts.Legacy()) {
        return "";
    }
    if (!facts.file || facts.file->empty()) {
        return Fill(says::kSignedForNoFile).text;
    }
    if (*facts.file != installedName) {
        return Fill(says::kSignedForOtherFile, {{"file", Shown(*facts.file)}}).text;
    }
    return facts.signedAt ? "" : Fill(says::kSignedWithoutTime).text;
}

std::string SigningTimeText(int64_t seconds) {
    const auto when = static_cast<time_t>(seconds);
    tm parts{};
    char text[48];
    // Falls back to plain seconds, such as "123 s", when gmtime_r cannot convert the value or the
    // formatted text does not fit the 48-byte buffer.
    if (gmtime_r(&when, &parts) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0) {
        return std::to_string(seconds) + " s";
    }
    return text;
}
