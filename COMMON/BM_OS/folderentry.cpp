/*
 * Splits a host path into its folder and final name, opens that folder as a descriptor, and does
 * every later step (open, create, remove, compare, fsync) relative to that descriptor and name. A
 * path inside the device root has its folder resolved beneath the root with openat2 refusing
 * links. When the kernel answers ENOSYS, or tests force it, a component-by-component walk is used
 * instead. Any other path's folder is opened plainly. Each method first checks Valid() and sets
 * EBADF when the folder could not be opened.
 */
#include "COMMON/BM_OS/folderentry.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "COMMON/BM_OS/devicepath.h"
#include "COMMON/BM_TEXT/saying.h"

namespace {
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Set only by ForceWalkForTests; when true, OpenBeneath goes straight to WalkBeneath for every
// FolderEntry in the process.
bool gForceWalk = false;

// Closes `fd` so that close's own errno cannot replace the error that led here, and returns -1 so
// callers can write `return CloseKeepingErrno(fd)`.
int CloseKeepingErrno(int fd) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
}

// Opens `relative` (no leading '/') beneath `root` one component at a time, following no link
// and refusing "." and "..": what openat2 does with RESOLVE_BENEATH|RESOLVE_NO_SYMLINKS.
int WalkBeneath(int root, const std::string& relative) {
    // Works on a duplicate, so the caller keeps `root` and closes it itself; each step closes the
    // previous descriptor, so only the last one survives.
    int current = fcntl(root, F_DUPFD_CLOEXEC, 0);
    size_t start = 0;
    while (current >= 0 && start < relative.size()) {
        size_t end = relative.find('/', start);
        end = end == std::string::npos ? relative.size() : end;
        const std::string part = relative.substr(start, end - start);
        start = end + 1;
        // Doubled or trailing slashes give empty parts, which are skipped: "a//b/" opens "a" then
        // "b".
        if (part.empty()) {
            continue;
        }
        if (part == "." || part == "..") {
            errno = EXDEV;
            return CloseKeepingErrno(current);
        }
        // O_NOFOLLOW makes a link component fail with ELOOP, and O_DIRECTORY makes a non-folder
        // fail; a failure leaves current at -1 and ends the loop.
        const int next = openat(current, part.c_str(), kFolderFlags | O_NOFOLLOW);
        const int saved = errno;
        close(current);
        errno = saved;
        current = next;
    }
    return current;
}

int OpenBeneath(int root, const std::string& relative) {
    if (!gForceWalk) {
        open_how how{};
        how.flags = kFolderFlags;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        const long fd = syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
        // Success or any refusal other than ENOSYS (such as ELOOP or EXDEV) is final; only a
        // kernel without openat2 falls through to the walk.
        if (fd >= 0 || errno != ENOSYS) {
            return static_cast<int>(fd);
        }
    }
    return WalkBeneath(root, relative);
}
}  // namespace

FolderEntry::FolderEntry(const std::string& hostPath) : path_(hostPath) {
    // "/data/x.txt" gives name "x.txt" and folder "/data", "/x" gives folder "/", and plain "x"
    // gives folder ".".
    const size_t slash = hostPath.rfind('/');
    name_ = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : hostPath.substr(0, slash);
    // A trailing slash leaves the name empty; folder_ stays -1, so Valid() is false.
    if (name_.empty() || name_ == "." || name_ == "..") {
        errno = EISDIR;
        return;
    }
    const std::string root = DeviceRoot();
    // With root "/r", "/r/a/b" is inside; "/rx/b" fails the '/' check and "/r/" is too short. A
    // root of "/" never counts.
    inRoot_ = root != "/" && hostPath.size() > root.size() + 1 &&
              hostPath.compare(0, root.size(), root) == 0 && hostPath[root.size()] == '/';
    if (!inRoot_) {
        folder_ = open(folder.c_str(), kFolderFlags);
        return;
    }
    const int rootFd = open(root.c_str(), kFolderFlags);
    if (rootFd < 0) {
        return;
    }
    // Folder "/r/a" gives "a"; a file directly in the root gives "", handled by duplicating
    // rootFd, which is closed next.
    const std::string relative = folder.size() > root.size() ? folder.substr(root.size() + 1) : "";
    folder_ = relative.empty() ? fcntl(rootFd, F_DUPFD_CLOEXEC, 0) : OpenBeneath(rootFd, relative);
    CloseKeepingErrno(rootFd);
}

FolderEntry::~FolderEntry() {
    if (folder_ >= 0) {
        close(folder_);
    }
}

int FolderEntry::OpenRegular(int flags) const {
    if (!Valid()) {
        errno = EBADF;
        return -1;
    }
    // O_NONBLOCK keeps a FIFO without a writer from holding the open; O_NOFOLLOW makes a link at
    // the name fail with ELOOP.
    const int fd = openat(folder_, name_.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    // The type is checked on the descriptor already opened, so it describes the very file
    // returned.
    if (fstat(fd, &info) != 0) {
        return CloseKeepingErrno(fd);
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        errno = kNotRegular;
        return -1;
    }
    // Non-blocking was only for the open; a regular file's reads never wait anyway.
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        return CloseKeepingErrno(fd);
    }
    return fd;
}

int FolderEntry::CreateNew(mode_t mode) const {
    // Clears any leftover file or link first so that O_EXCL can succeed; a folder at the name
    // makes unlinkat fail and CreateNew returns -1.
    if (!Remove()) {
        return -1;
    }
    return Valid() ? openat(folder_, name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)
                   : -1;
}

bool FolderEntry::Remove() const {
    if (!Valid()) {
        errno = EBADF;
        return false;
    }
    // Flag 0 means unlinkat never removes a folder.
    return unlinkat(folder_, name_.c_str(), 0) == 0 || errno == ENOENT;
}

bool FolderEntry::Names(int fd) const {
    struct stat opened {};
    struct stat named {};
    // AT_SYMLINK_NOFOLLOW stats a link at the name itself, so a link never matches the file open
    // on `fd`.
    return Valid() && fd >= 0 && fstat(fd, &opened) == 0 &&
           fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool FolderEntry::SyncFolder() const {
    if (!Valid()) {
        errno = EBADF;
        return false;
    }
    return fsync(folder_) == 0;
}

std::string FolderEntry::Describe(int error) {
    if (error == ELOOP) {
        return Fill(says::kSymbolicLinkNotFollowed).text;
    }
    if (error == kNotRegular) {
        return Fill(says::kNotRegularFile).text;
    }
    if (error == EXDEV) {
        return Fill(says::kLinkOnTheWay).text;
    }
    return std::strerror(error);
}

void FolderEntry::ForceWalkForTests(bool on) {
    gForceWalk = on;
}
