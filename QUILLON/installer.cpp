/*
 * Installs a downloaded part file over the installed executable as a chain of steps joined by
 * `&&`, so the first step that fails stops the rest and leaves its reason in `cause`. The steps
 * run in this order: the part file is checked for emptiness and flushed, its signature is checked
 * if trust is given, the previous release is kept if a keeper is given, the file is renamed into
 * place, its folder is synced, and the keeper is told the install is done. Fail and SyncPath are
 * shared by several steps; SyncPath preserves errno so that Fail can report it.
 */
#include "QUILLON/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "QUILLON/releasekeeper.h"
#include "QUILLON/updatetrust.h"

namespace {
constexpr char kZeroBytes[] = "zero-byte file";

// Reads errno at the moment of the call, so it must follow the failed system call directly. It
// always returns false, so it can end an `||` chain.
bool Fail(const std::string& path, std::string* cause) {
    *cause = path + ": " + std::strerror(errno);
    return false;
}

bool SyncPath(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = fsync(fd) == 0;
    // close may overwrite errno; saving and restoring it keeps the open or fsync error for Fail.
    const int saved = errno;
    close(fd);
    errno = saved;
    return synced;
}
}  // namespace

bool CheckPartFile(const std::string& part, std::string* cause) {
    struct stat info {};
    // A missing file is not reported as zero bytes here: stat fails, SyncPath's open fails, and
    // Fail reports the open error.
    if (::stat(part.c_str(), &info) == 0 && info.st_size == 0) {
        *cause = kZeroBytes;
        return false;
    }
    return SyncPath(part, O_RDONLY) || Fail(part, cause);
}

bool CheckSignature(const std::string& part, const std::string& target, const UpdateTrust* trust,
                    std::string* cause, const StreamedPayload* streamed) {
    if (trust == nullptr || !trust->CheckingOn()) {
        return true;
    }
    // The signature is checked through this descriptor, not by path.
    const int fd = open(part.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return Fail(part, cause);
    }
    // The hash taken while downloading stands for the file only when it covered every byte.
    struct stat info {};
    std::optional<SignatureCheck> fromStream;
    // Example: the stream hashed 1000 bytes but the file now holds 1200. The sizes differ, so
    // fromStream stays empty and Check(fd) reads the file instead.
    if (streamed != nullptr && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<uint64_t>(info.st_size) == streamed->fileSize) {
        fromStream = trust->CheckStreamed(*streamed);
    }
    // Either result, streamed or read, goes through AdmitDownload, which applies the release rules
    // for `target`.
    const SignatureCheck check =
        trust->AdmitDownload(fromStream ? *fromStream : trust->Check(fd), part, target);
    close(fd);
    if (!check.Valid()) {
        *cause = check.Cause();
    }
    return check.Valid();
}

bool KeepPreviousAndBeginTrial(const std::string& part, const std::string& target, ReleaseKeeper* releases,
                               std::string* cause) {
    // Passes when there is no keeper or the keeper manages a file other than `target`; only
    // otherwise does PrepareInstall run, and its failure stops the install.
    return releases == nullptr || releases->Files().Installed() != target ||
           releases->PrepareInstall(part, cause);
}

bool RenameIntoPlace(const std::string& part, const std::string& target, std::string* cause) {
    // std::rename replaces an existing `target`. On failure the cause names the target, not the
    // part file.
    return std::rename(part.c_str(), target.c_str()) == 0 || Fail(target, cause);
}

bool RefusalEnded(const std::string& target, ReleaseKeeper* releases) {
    // Only informs the keeper; the step itself never fails.
    if (releases != nullptr && releases->Files().Installed() == target) {
        releases->Installed();
    }
    return true;
}

bool SyncFolderOf(const std::string& target, std::string* cause) {
    const size_t slash = target.find_last_of('/');
    // Examples: "/opt/TORVIX.EXE" gives "/opt", "/TORVIX.EXE" gives "/", and "TORVIX.EXE" gives
    // ".".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    return SyncPath(folder, O_RDONLY | O_DIRECTORY) || Fail(folder, cause);
}

bool InstallDownloadedFile(const std::string& part, const std::string& target, std::string* cause,
                           const InstallGuards& guards) {
    // The signature check and KeepPreviousAndBeginTrial come before the rename, so an unverified
    // file never replaces the installed one, and the old file still exists when it is to be kept.
    return CheckPartFile(part, cause) && CheckSignature(part, target, guards.trust, cause, guards.streamed) &&
           KeepPreviousAndBeginTrial(part, target, guards.releases, cause) &&
           RenameIntoPlace(part, target, cause) && SyncFolderOf(target, cause) &&
           RefusalEnded(target, guards.releases);
}
