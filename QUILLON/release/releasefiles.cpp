/*
 * Formats, parses and stores the safe-update records and does the file steps of an install and a
 * roll back. Each record text passes through SplitRecord, which allows only the listed keys, each
 * exactly once, and then through a typed check on each value. ReadRecord turns an absent file into
 * nothing silently, and any other failure into nothing with one damaged-record line. Writes go
 * through WriteAtomically, and Fail keeps the last failure text, built from errno, for LastError.
 */
#include "QUILLON/release/releasefiles.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <utility>
#include <vector>

#include "COMMON/BM_OS/fdio.h"
#include "COMMON/BM_OS/folderentry.h"
#include "QUILLON/status/statusecho.h"

namespace {
// The read chunk for hashing and for the read/write fallback of CopyFd.
constexpr size_t kHashChunkBytes = 64 * 1024;
constexpr size_t kCopyChunkBytes = 16 * 1024 * 1024;
constexpr mode_t kRecordMode = 0644;
constexpr size_t kSha256HexChars = 64;
constexpr size_t kTimeChars = 20;  // 2026-12-09T21:04:05Z
constexpr char kKeyVersion[] = "version";
constexpr char kKeySha256[] = "sha256";
constexpr char kKeyQuickEnds[] = "quick-ends";
constexpr char kKeyReason[] = "reason";
constexpr char kKeyTime[] = "time";
constexpr char kKeyReported[] = "reported";
constexpr char kYes[] = "yes";
constexpr char kNo[] = "no";

using Fields = std::map<std::string, std::string>;

// Only printable ASCII from 0x20 to 0x7e passes; the empty text passes too. This keeps '\r', tabs
// and bytes above 0x7e out of records.
bool Printable(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) {
            return false;
        }
    }
    return true;
}

// Always false, so a check can end with `return Reject(...)` or `ok || Reject(...)`; a null `why`
// is allowed.
bool Reject(std::string* why, const std::string& cause) {
    if (why != nullptr) {
        *why = cause;
    }
    return false;
}

// Splits a record into its fields; only `allowed` keys, each once.
bool SplitRecord(std::string_view text, const std::vector<std::string>& allowed, Fields* fields,
                 std::string* why) {
    // The limit applies to the whole text before any split: a 4097-byte text is rejected even when
    // most of it is comments.
    if (text.size() > kMaxRecordBytes) {
        return Reject(why, Fill(says::kRecordTooLong, {{"bytes", std::to_string(kMaxRecordBytes)}}).text);
    }
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // After the last newline the rest is empty, so a final line without a newline is still
        // read.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Empty lines and comments are skipped before the printable check, so a comment line may
        // hold any byte but a newline.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (!Printable(line)) {
            return Reject(why, says::kRecordControlCharacter.text);
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            return Reject(why, says::kRecordLineWithoutEquals.text);
        }
        // The key is everything before the first '=', so a value may itself contain '='.
        const std::string key(line.substr(0, eq));
        bool known = false;
        for (const std::string& name : allowed) {
            known = known || name == key;
        }
        if (!known) {
            // Cut to 32 characters, so an unknown key from a damaged file cannot make the cause
            // long.
            return Reject(why, Fill(says::kRecordUnknownKey, {{"key", key.substr(0, 32)}}).text);
        }
        // emplace keeps the first value and reports false for a second one with the same key.
        if (!fields->emplace(key, std::string(line.substr(eq + 1))).second) {
            return Reject(why, Fill(says::kRecordRepeatedKey, {{"key", key}}).text);
        }
    }
    // Presence is checked only after every line has been read, so the order of keys in the file
    // does not matter.
    for (const std::string& name : allowed) {
        if (fields->count(name) == 0) {
            return Reject(why, Fill(says::kRecordMissingKey, {{"key", name}}).text);
        }
    }
    return true;
}

bool CheckVersion(const std::string& version, std::string* why) {
    if (version.empty() || version.size() > kMaxRecordVersionChars) {
        return Reject(why, Fill(says::kRecordBadValue, {{"key", kKeyVersion}}).text);
    }
    return true;
}

bool CheckSha256(const std::string& hex, std::string* why) {
    // Exactly 64 lowercase hex digits; an uppercase digit fails, matching the lowercase text that
    // sodium_bin2hex writes.
    bool ok = hex.size() == kSha256HexChars;
    for (const char c : hex) {
        ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    }
    return ok || Reject(why, Fill(says::kRecordBadValue, {{"key", kKeySha256}}).text);
}

// Decimal 0..`max`, digits only.
bool ParseCount(const std::string& text, uint64_t max, uint64_t* value) {
    // At most 19 digits: 9999999999999999999 is below 2^64, so `result * 10 + digit` cannot
    // overflow.
    if (text.empty() || text.size() > 19) {
        return false;
    }
    uint64_t result = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        result = result * 10 + static_cast<uint64_t>(c - '0');
    }
    *value = result;
    return result <= max;
}

std::string FormatTime(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm utc {};
    char text[32] = "";
    // For a time that gmtime_r cannot convert, or a text that does not fit, the epoch is written,
    // which ParseTime reads back as 0.
    if (gmtime_r(&t, &utc) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) {
        return "1970-01-01T00:00:00Z";
    }
    return text;
}

bool ParseTime(const std::string& text, int64_t* seconds) {
    // Exactly 20 characters, and strptime must consume all of them, so trailing text or a fraction
    // fails.
    if (text.size() != kTimeChars) {
        return false;
    }
    struct tm utc {};
    const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc);
    if (end == nullptr || *end != '\0') {
        return false;
    }
    // timegm reads the fields as UTC; a time before 1970 and its -1 error value are both refused.
    const time_t t = timegm(&utc);
    if (t < 0) {
        return false;
    }
    *seconds = static_cast<int64_t>(t);
    return true;
}

// Reads a whole small regular file; false with `why` when it is absent (`absent` set), not a
// regular file or too large.
bool ReadSmallFile(const std::string& path, std::string* text, bool* absent, std::string* why) {
    *absent = false;
    // After a failed open, errno tells an absent file (ENOENT) apart from any other refusal.
    const int fd = FolderEntry(path).OpenRegular(O_RDONLY);
    if (fd < 0) {
        *absent = errno == ENOENT;
        return Reject(why, FolderEntry::Describe(errno));
    }
    // One byte over the limit, so a longer file yields 4097 bytes, which SplitRecord rejects,
    // rather than a cut record that might parse.
    char buffer[kMaxRecordBytes + 1];
    const ssize_t got = ReadFully(fd, buffer, sizeof buffer);
    const int saved = errno;
    close(fd);
    if (got < 0) {
        return Reject(why, std::strerror(saved));
    }
    text->assign(buffer, static_cast<size_t>(got));
    return true;
}

template <typename Record>
std::optional<Record> ReadRecord(const std::string& path,
                                 std::optional<Record> (*parse)(std::string_view, std::string*)) {
    std::string text;
    std::string why;
    bool absent = false;
    std::optional<Record> record;
    if (ReadSmallFile(path, &text, &absent, &why)) {
        record = parse(text, &why);
    } else if (absent) {
        return std::nullopt;
    }
    if (!record) {
        EchoSaid(Fill(says::kDamagedRecord, {{"path", path}, {"why", why}}));
    }
    return record;
}

// Copies the whole of `from` to `to` (both at offset 0), in the kernel where it can.
bool CopyFd(int from, int to) {
    for (;;) {
        // Null offsets use and advance each descriptor's own offset, so both must start at 0, as
        // CopyPrevious's freshly opened ones do.
        const ssize_t moved = copy_file_range(from, nullptr, to, nullptr, kCopyChunkBytes, 0);
        if (moved > 0) {
            continue;
        }
        if (moved == 0) {
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        // These errors mean the kernel copy does not work for this pair, so the loop falls back to
        // reading and writing; any other error is a failure.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
            return false;
        }
        break;
    }
    std::vector<char> chunk(kHashChunkBytes);
    for (;;) {
        const ssize_t got = ReadFully(from, chunk.data(), chunk.size());
        if (got <= 0) {
            return got == 0;
        }
        if (!WriteAll(to, chunk.data(), static_cast<size_t>(got))) {
            return false;
        }
    }
}

// Renames between two names, each resolved as a FolderEntry.
bool RenameOver(const std::string& from, const std::string& to) {
    const FolderEntry source(from);
    const FolderEntry target(to);
    return source.Valid() && target.Valid() &&
           renameat(source.Folder(), source.Name(), target.Folder(), target.Name()) == 0;
}
}  // namespace

std::string FormatTrial(const TrialRecord& record) {
    return "# a new version on trial: it fails when it ends within 10 s of its start 3 times in a row\n" +
           std::string(kKeyVersion) + "=" + record.version + "\n" + kKeySha256 + "=" + record.sha256 + "\n" +
           kKeyQuickEnds + "=" + std::to_string(record.quickEnds) + "\n";
}

std::optional<TrialRecord> ParseTrial(std::string_view text, std::string* why) {
    Fields fields;
    if (!SplitRecord(text, {kKeyVersion, kKeySha256, kKeyQuickEnds}, &fields, why)) {
        return std::nullopt;
    }
    TrialRecord record;
    record.version = fields[kKeyVersion];
    record.sha256 = fields[kKeySha256];
    uint64_t count = 0;
    if (!CheckVersion(record.version, why) || !CheckSha256(record.sha256, why)) {
        return std::nullopt;
    }
    // A count above kMaxRecordQuickEnds (1000) fails, which also keeps the cast to uint32_t exact.
    if (!ParseCount(fields[kKeyQuickEnds], kMaxRecordQuickEnds, &count)) {
        Reject(why, Fill(says::kRecordBadValue, {{"key", kKeyQuickEnds}}).text);
        return std::nullopt;
    }
    record.quickEnds = static_cast<uint32_t>(count);
    return record;
}

std::string FormatRefused(const RefusedRecord& record, const char* heading) {
    // The reason is cut to 200 characters, and every byte outside printable ASCII becomes '?', so
    // a newline in a reason cannot start a new key. The version and sha256 are written as given.
    std::string reason = record.reason.substr(0, kMaxRecordReasonChars);
    for (char& c : reason) {
        c = Printable(std::string_view(&c, 1)) ? c : '?';
    }
    return std::string(heading != nullptr ? heading
                                          : "# a release that was rolled back: not taken again while the "
                                            "gateway offers it") +
           "\n" + kKeyVersion + "=" + record.version + "\n" + kKeySha256 + "=" + record.sha256 + "\n" +
           kKeyReason + "=" + reason + "\n" + kKeyTime + "=" + FormatTime(record.time) + "\n" + kKeyReported +
           "=" + (record.reported ? kYes : kNo) + "\n";
}

std::optional<RefusedRecord> ParseRefused(std::string_view text, std::string* why) {
    Fields fields;
    if (!SplitRecord(text, {kKeyVersion, kKeySha256, kKeyReason, kKeyTime, kKeyReported}, &fields, why)) {
        return std::nullopt;
    }
    RefusedRecord record;
    record.version = fields[kKeyVersion];
    record.sha256 = fields[kKeySha256];
    record.reason = fields[kKeyReason];
    if (!CheckVersion(record.version, why) || !CheckSha256(record.sha256, why)) {
        return std::nullopt;
    }
    if (record.reason.size() > kMaxRecordReasonChars) {
        Reject(why, says::kRecordReasonTooLong.text);
        return std::nullopt;
    }
    if (!ParseTime(fields[kKeyTime], &record.time)) {
        Reject(why, Fill(says::kRecordBadValue, {{"key", kKeyTime}}).text);
        return std::nullopt;
    }
    // Only the exact texts "yes" and "no" are accepted; anything else, even "Yes", counts as
    // damage.
    if (fields[kKeyReported] != kYes && fields[kKeyReported] != kNo) {
        Reject(why, Fill(says::kRecordBadValue, {{"key", kKeyReported}}).text);
        return std::nullopt;
    }
    record.reported = fields[kKeyReported] == kYes;
    return record;
}

std::string Sha256OfFd(int fd) {
    struct stat info {};
    // sodium_init returns 0, or 1 when already done, on success and -1 on failure, so only a
    // failure stops here.
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || sodium_init() < 0) {
        return "";
    }
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> chunk(kHashChunkBytes);
    off_t offset = 0;
    for (;;) {
        // Each read names its offset from 0 upward, so the hash covers the file from its start
        // whatever the descriptor's position.
        const ssize_t got = ReadFullyAt(fd, static_cast<uint64_t>(offset), chunk.data(), chunk.size());
        if (got < 0) {
            return "";
        }
        if (got == 0) {
            break;
        }
        crypto_hash_sha256_update(&state, chunk.data(), static_cast<unsigned long long>(got));
        offset += got;
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

std::string Sha256OfFile(const std::string& path) {
    const int fd = FolderEntry(path).OpenRegular(O_RDONLY);
    if (fd < 0) {
        return "";
    }
    std::string hex = Sha256OfFd(fd);
    close(fd);
    return hex;
}

ReleaseFiles::ReleaseFiles(std::string installed) : installed_(std::move(installed)) {}

std::string ReleaseFiles::Folder() const {
    const size_t slash = installed_.rfind('/');
    // "x" gives ".", "/x" gives "/", "a/b/x" gives "a/b".
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : installed_.substr(0, slash);
}

std::optional<TrialRecord> ReleaseFiles::ReadTrial() const {
    return ReadRecord<TrialRecord>(TrialPath(), ParseTrial);
}

bool ReleaseFiles::WriteTrial(const TrialRecord& record) {
    return WriteAtomically(TrialPath(), FormatTrial(record));
}

bool ReleaseFiles::RemoveTrial() {
    return Remove(TrialPath());
}

std::optional<RefusedRecord> ReleaseFiles::ReadRefused() const {
    return ReadRecord<RefusedRecord>(RefusedPath(), ParseRefused);
}

bool ReleaseFiles::WriteRefused(const RefusedRecord& record) {
    return WriteAtomically(RefusedPath(), FormatRefused(record));
}

bool ReleaseFiles::RemoveRefused() {
    return Remove(RefusedPath());
}

std::optional<RefusedRecord> ReleaseFiles::ReadRefusedDownload() const {
    return ReadRecord<RefusedRecord>(RefusedDownloadPath(), ParseRefused);
}

bool ReleaseFiles::WriteRefusedDownload(const RefusedRecord& record) {
    return WriteAtomically(RefusedDownloadPath(),
                           FormatRefused(record,
                                         "# a download refused: not fetched again while the gateway "
                                         "offers this version text"));
}

bool ReleaseFiles::RemoveRefusedDownload() {
    return Remove(RefusedDownloadPath());
}

bool ReleaseFiles::KeepPrevious() {
    const FolderEntry installed(installed_);
    const FolderEntry previous(Previous());
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW: a link at the installed name is looked at itself, not its target.
    if (!installed.Valid() ||
        fstatat(installed.Folder(), installed.Name(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // No installed file means nothing to keep, which is success; any other fstatat error fails
        // with its errno.
        return errno == ENOENT || Fail(installed_);
    }
    // linkat does not replace an existing name, so an older previous is removed first.
    if (!previous.Remove()) {
        return Fail(Previous());
    }
    if (linkat(installed.Folder(), installed.Name(), previous.Folder(), previous.Name(), 0) == 0) {
        return true;
    }
    // Another user's file (fs.protected_hardlinks refuses the link) or a folder without hard links.
    return CopyPrevious(installed, previous) || Fail(Previous());
}

bool ReleaseFiles::CopyPrevious(const FolderEntry& installed, const FolderEntry& previous) {
    const int from = installed.OpenRegular(O_RDONLY);
    if (from < 0) {
        return false;
    }
    const int to = previous.CreateNew(kExecutableMode);
    // fchmod after the copy sets 0755 whatever the umask did at creation; fsync puts the kept
    // version on the disk before an install renames over the original.
    bool copied = to >= 0 && CopyFd(from, to) && fchmod(to, kExecutableMode) == 0 && fsync(to) == 0;
    // The errno of the failed step is kept across the closes and the removal for the caller's
    // Fail.
    const int saved = errno;
    close(from);
    if (to >= 0) {
        close(to);
    }
    // A failed copy is removed, so no partial previous is left for HasPrevious to find.
    if (!copied && to >= 0) {
        previous.Remove();
    }
    errno = saved;
    return copied;
}

bool ReleaseFiles::Replace(const std::string& part) {
    return RenameOver(part, installed_) || Fail(installed_);
}

bool ReleaseFiles::SyncFolder() {
    return FolderEntry(installed_).SyncFolder() || Fail(Folder());
}

bool ReleaseFiles::RestorePrevious() {
    // When no previous exists the rename fails and the installed file is left as it is.
    if (!RenameOver(Previous(), installed_)) {
        return Fail(Previous());
    }
    // Both names for one file: rename leaves both in place.
    return Remove(Previous());
}

bool ReleaseFiles::HasPrevious() const {
    const FolderEntry previous(Previous());
    struct stat info {};
    return previous.Valid() && fstatat(previous.Folder(), previous.Name(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(info.st_mode);
}

void ReleaseFiles::RemoveTemporaries() {
    FolderEntry(TrialPath() + kTempSuffix).Remove();
    FolderEntry(RefusedPath() + kTempSuffix).Remove();
    FolderEntry(RefusedDownloadPath() + kTempSuffix).Remove();
}

bool ReleaseFiles::WriteAtomically(const std::string& path, const std::string& text) {
    const FolderEntry temp(path + kTempSuffix);
    // An existing temporary left by an interrupted write is not written through; RemoveTemporaries
    // clears such files.
    const int fd = temp.CreateNew(kRecordMode);
    if (fd < 0) {
        return Fail(temp.Path());
    }
    // fsync before the rename, so after a power loss the record's name never points at unflushed
    // bytes.
    const bool written = WriteAll(fd, text.data(), text.size()) && fsync(fd) == 0;
    const int saved = errno;
    close(fd);
    if (!written) {
        errno = saved;
        Fail(temp.Path());
        temp.Remove();
        return false;
    }
    if (!RenameOver(temp.Path(), path)) {
        Fail(path);
        temp.Remove();
        return false;
    }
    return SyncFolder();
}

bool ReleaseFiles::Remove(const std::string& path) {
    return FolderEntry(path).Remove() || Fail(path);
}

bool ReleaseFiles::Fail(const std::string& path) {
    // Uses the current errno, so every caller must reach here before anything else changes errno.
    error_ = Fill(says::kFileProblem, {{"path", path}, {"error", std::strerror(errno)}}).text;
    return false;
}
