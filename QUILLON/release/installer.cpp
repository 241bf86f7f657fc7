/*
 * Installs a downloaded part file as the target through steps joined by &&, so the first failing
 * step stops the rest and leaves its cause. Every step works on the one open descriptor: the part
 * is checked and synced, its signature checked and the previous version kept. Then the part is
 * renamed over the target and the folder synced, and only after that does the keeper hear that it
 * was installed.
 */
#include "QUILLON/release/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "COMMON/BM_OS/folderentry.h"
#include "COMMON/BM_TEXT/saying.h"
#include "QUILLON/release/releasekeeper.h"
#include "QUILLON/release/updatetrust.h"

namespace {

// Builds the cause from errno, so it must run before anything else can change errno; it is always
// false, so a step can end with `return Fail(...)` or `|| Fail(...)`.
bool Fail(const std::string& path, std::string* cause) {
    *cause = Fill(says::kFileProblem, {{"path", path}, {"error", FolderEntry::Describe(errno)}}).text;
    return false;
}
}  // namespace

bool CheckPartFile(int partFd, const std::string& part, std::string* cause) {
    struct stat info {};
    if (partFd < 0 || fstat(partFd, &info) != 0) {
        return Fail(part, cause);
    }
    if (!S_ISREG(info.st_mode)) {
        // fstat succeeded, so errno holds nothing useful; a FolderEntry code is set for Fail to
        // describe.
        errno = FolderEntry::kNotRegular;
        return Fail(part, cause);
    }
    if (info.st_size == 0) {
        *cause = says::kZeroByteFile.text;
        return false;
    }
    // The mode before the sync, so that both reach the disk together.
    const bool modeSet = (info.st_mode & 07777) == kExecutableMode || fchmod(partFd, kExecutableMode) == 0;
    return (modeSet && fsync(partFd) == 0) || Fail(part, cause);
}

bool CheckSignature(int partFd, const std::string& target, const UpdateTrust* trust, std::string* cause,
                    const StreamedPayload* streamed) {
    if (trust == nullptr || !trust->CheckingOn()) {
        return true;
    }
    // The hash taken while downloading stands for this file only, and only when it covered every
    // byte of it.
    struct stat info {};
    std::optional<SignatureCheck> fromStream;
    // Device, inode and size must all match, so a hash streamed over another file, or over fewer
    // bytes than the file now holds, is not used.
    if (streamed != nullptr && fstat(partFd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<uint64_t>(info.st_dev) == streamed->device &&
        static_cast<uint64_t>(info.st_ino) == streamed->inode &&
        static_cast<uint64_t>(info.st_size) == streamed->fileSize) {
        fromStream = trust->CheckStreamed(*streamed);
    }
    // AdmitDownload sees the check either way, so the release rules for the target apply to both
    // paths.
    const SignatureCheck check =
        trust->AdmitDownload(fromStream ? *fromStream : trust->Check(partFd), partFd, target);
    if (!check.Valid()) {
        *cause = check.Cause();
    }
    return check.Valid();
}

bool KeepPreviousAndBeginTrial(int partFd, const std::string& part, const std::string& target,
                               ReleaseKeeper* releases, std::string* cause) {
    // Only a keeper of this very target prepares the install; otherwise the step passes.
    return releases == nullptr || releases->Files().Installed() != target ||
           releases->PrepareInstall(partFd, part, cause);
}

bool RenameIntoPlace(int partFd, const std::string& part, const std::string& target, std::string* cause) {
    const FolderEntry from(part);
    const FolderEntry to(target);
    if (!from.Valid()) {
        return Fail(part, cause);
    }
    if (!to.Valid()) {
        return Fail(target, cause);
    }
    // Checked before the rename, so a part name swapped to another file is not moved over the
    // target.
    if (!from.Names(partFd)) {
        *cause = Fill(says::kReplacedDuringInstall, {{"path", part}}).text;
        return false;
    }
    if (renameat(from.Folder(), from.Name(), to.Folder(), to.Name()) != 0) {
        return Fail(target, cause);
    }
    // A swap between the look and the rename moved another file: said, and the next check of
    // the installed file (its signature, its trial record's hash) finds it out.
    if (!to.Names(partFd)) {
        *cause = Fill(says::kReplacedDuringInstall, {{"path", part}}).text;
        return false;
    }
    return true;
}

bool RefusalEnded(const std::string& target, ReleaseKeeper* releases) {
    if (releases != nullptr && releases->Files().Installed() == target) {
        releases->Installed();
    }
    return true;
}

bool SyncFolderOf(const std::string& target, std::string* cause) {
    const FolderEntry entry(target);
    if (entry.SyncFolder()) {
        return true;
    }
    const size_t slash = target.find_last_of('/');
    // The folder named in the cause: "bin" for "bin/x", "/" for "/x", "." for "x".
    return Fail(slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash), cause);
}

bool InstallDownloadedFile(int partFd, const std::string& part, const std::string& target, std::string* cause,
                           const InstallGuards& guards) {
    return CheckPartFile(partFd, part, cause) &&
           CheckSignature(partFd, target, guards.trust, cause, guards.streamed) &&
           KeepPreviousAndBeginTrial(partFd, part, target, guards.releases, cause) &&
           RenameIntoPlace(partFd, part, target, cause) && SyncFolderOf(target, cause) &&
           RefusalEnded(target, guards.releases);
}
