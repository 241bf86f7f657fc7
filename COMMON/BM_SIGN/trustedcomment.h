// What a signature says it is for: minisign's default trusted comment, the one `minisign -Sm
// TORVIX.EXE` writes by itself, "timestamp:<unix seconds>\tfile:<name>" (more tab-separated
// fields may follow and are ignored). The comment is covered by the global signature, so once
// that verified these facts are the release manager's word: which executable the file was
// signed as, and when.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct SignedFacts {
    std::optional<int64_t> signedAt;  // seconds since 1970 (UTC)
    std::optional<std::string> file;  // the file name it was signed as

    // A comment of older signatures, with neither field ("demo-app 1.0.0.1", free text).
    bool Legacy() const { return !signedAt && !file; }
};

// Reads the fields of `comment`; the first of each kind counts. A timestamp that is not 1 to 18
// decimal digits counts as none.
SignedFacts ParseTrustedComment(std::string_view comment);

// Whether a file whose comment says `facts` may stand as `installedName` ("TORVIX.EXE"): "" when
// it names that file and carries a signing time, else the refusal's reason ("signed for
// OTHER.EXE", "signed for no file name", "no signing time"). With `legacyPasses`, a comment with
// neither field passes too (a file installed before signatures named their file).
std::string ReleaseRuleProblem(const SignedFacts& facts, const std::string& installedName, bool legacyPasses);

// "2026-12-09 21:04:05 UTC".
std::string SigningTimeText(int64_t seconds);
