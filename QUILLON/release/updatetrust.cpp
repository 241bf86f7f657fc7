/*
 * Decides whether a downloaded or installed executable may be used. Load sets the keys and the
 * allowed-older version; Check, CheckInstalled and AdmitDownload add release rules, taken from the
 * signature's trusted comment, on top of the signature check. FloorOf and InstalledFileValid
 * remember their last answer by file identity, so an unchanged file is not read again.
 * NoteInstalled fills that memory after the installer's own check.
 */
#include "QUILLON/release/updatetrust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "COMMON/BM_OS/fileversion.h"
#include "COMMON/BM_OS/folderentry.h"

namespace {
// "TORVIX.EXE" of "/var/lib/quillon/TORVIX.EXE".
std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Named(const std::string& version) {
    return version.empty() ? std::string(says::kFileWithoutVersion.text) : version;
}

// Keeps the rest of the check as it was and turns only its status and cause into a broken rule.
SignatureCheck Broken(SignatureCheck check, std::string why) {
    check.status = SignatureStatus::kBrokenRule;
    check.why = std::move(why);
    return check;
}
}  // namespace

// Both times are compared to the nanosecond, so a rewrite of the same size within the same second
// still counts as a different file when the file system records nanoseconds.
bool UpdateTrust::Identity::operator==(const Identity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

bool UpdateTrust::Load(const std::string& folder, std::string* problem) {
    folder_ = folder;
    keys_ = TrustedKeys();
    // Both remembered identities are cleared, so no file stays valid or keeps a floor that was
    // found under the previous keys.
    lastValid_ = Identity();
    floorFile_ = Identity();
    floor_.reset();
    const char* allowOlder = std::getenv(kAllowOlderVariable);
    allowOlder_ = allowOlder != nullptr ? allowOlder : "";
    failed_ = !keys_.LoadFolder(folder, problem);
    // The keys are emptied, but failed_ keeps CheckingOn true, so every file is refused until a
    // later Load succeeds.
    if (failed_) {
        keys_ = TrustedKeys();  // none trusted, checking stays on
    }
    return !failed_;
}

Said UpdateTrust::StartNote() const {
    return CheckingOn() ? Said{"", kJournalInfo} : Fill(says::kUncheckedUpdates, {{"folder", folder_}});
}

SignatureCheck UpdateTrust::Check(int fd) const {
    return VerifySignedFile(fd, keys_);
}

SignatureCheck UpdateTrust::CheckInstalled(int fd, const std::string& name) const {
    SignatureCheck check = Check(fd);
    if (!check.Valid()) {
        return check;
    }
    const std::string problem = ReleaseRuleProblem(ParseTrustedComment(check.trustedComment), name, true);
    return problem.empty() ? check : Broken(check, problem);
}

SignatureCheck UpdateTrust::AdmitDownload(SignatureCheck check, int partFd, const std::string& target) const {
    if (!check.Valid()) {
        return check;
    }
    const SignedFacts facts = ParseTrustedComment(check.trustedComment);
    // A download must be signed for the base name of the target it will replace.
    const std::string problem = ReleaseRuleProblem(facts, BaseName(target), false);
    if (!problem.empty()) {
        return Broken(check, problem);
    }
    const std::optional<Floor> floor = FloorOf(target);
    // A valid download passes when there is no floor (checking off, target absent or unsigned, or
    // no time in its comment), or when it was signed at the floor's time or later.
    if (!floor || *facts.signedAt >= floor->signedAt) {
        return check;
    }
    const std::string version = FileVersionTextOfFd(partFd);
    // An empty QUILLON_ALLOW_OLDER lets nothing older in; otherwise the part's version text must
    // match it exactly.
    if (!allowOlder_.empty() && version == allowOlder_) {
        return check;  // the technician's way back
    }
    return Broken(check,
                  Fill(says::kOlderThanInstalled, {{"version", Named(version)},
                                                   {"signed", SigningTimeText(*facts.signedAt)},
                                                   {"installed", Named(floor->version)},
                                                   {"installedSigned", SigningTimeText(floor->signedAt)}})
                      .text);
}

std::optional<UpdateTrust::Floor> UpdateTrust::FloorOf(const std::string& installed) const {
    if (!CheckingOn()) {
        return std::nullopt;
    }
    // With O_NOFOLLOW a link at the name does not open, and O_NONBLOCK keeps a FIFO from blocking
    // the open; the S_ISREG check then refuses anything else that is not a regular file.
    const int fd = open(installed.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) {
            close(fd);
        }
        return std::nullopt;
    }
    const Identity identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    // The signature is verified again only when the identity changed; for the same identity the
    // stored answer is returned, and that answer may also be "no floor".
    if (!(identity == floorFile_)) {
        const SignatureCheck check = VerifySignedComment(fd, keys_);
        const std::optional<int64_t> signedAt =
            check.Valid() ? ParseTrustedComment(check.trustedComment).signedAt : std::nullopt;
        floor_ = signedAt ? std::optional<Floor>(Floor{*signedAt, FileVersionTextOfFd(fd)}) : std::nullopt;
        floorFile_ = identity;
    }
    close(fd);
    return floor_;
}

std::optional<SignatureCheck> UpdateTrust::CheckStreamed(const StreamedPayload& streamed) const {
    return VerifyStreamedPayload(streamed, keys_);
}

bool UpdateTrust::InstalledFileValid(const std::string& path, std::string* cause) {
    if (!CheckingOn()) {
        return true;
    }
    // No link followed and no wait: a FIFO or a link at the name is not a valid executable.
    const int fd = FolderEntry(path).OpenRegular(O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        *cause = Fill(says::kFileProblem, {{"path", path}, {"error", FolderEntry::Describe(errno)}}).text;
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    const Identity identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    // An identity equal to the last valid one skips reading the file.
    bool valid = identity == lastValid_;
    if (!valid) {
        const SignatureCheck check = CheckInstalled(fd, BaseName(path));
        valid = check.Valid();
        *cause = valid ? "" : check.Cause();
        // A failed check clears the remembered identity, so the next call reads the file again.
        lastValid_ = valid ? identity : Identity();
    }
    close(fd);
    return valid;
}

void UpdateTrust::NoteInstalled(const std::string& path) {
    struct stat st {};
    const FolderEntry entry(path);
    // Takes the identity without reading the file. With checking off, or with no regular file at
    // the path, the remembered identity is cleared instead.
    lastValid_ = CheckingOn() && entry.Valid() &&
                         fstatat(entry.Folder(), entry.Name(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISREG(st.st_mode)
                     ? Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}
                     : Identity();
}

bool UpdateTrust::IsRefusal(const std::string& cause) {
    // Both are tested as prefixes of the cause text.
    return BeginsAs(cause, says::kNoValidSignature) || BeginsAs(cause, says::kSameFileAsRolledBack);
}

// A download without a version gets the report that leaves the version out.
std::string UpdateTrust::RefusalReport(const std::string& version, const std::string& cause) {
    return Fill(version.empty() ? says::kUnknownVersionRefusedReport : says::kUpdateRefusedReport,
                {{"version", version}, {"cause", cause}})
        .text;
}
