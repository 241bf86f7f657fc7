// FolderEntry: one name in one open folder. Every step on it (open, create, remove, compare)
// acts on that folder and that name, whatever happens meanwhile to the path that led there, and
// never follows a link at the name. A path inside the device root is resolved beneath the root
// following no link on the way, so that a link planted at a folder (say NANDFLASH) redirects
// nothing; the root itself is the administrator's setting and is taken as it is configured.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <string>

class FolderEntry {
public:
    // errno of an open refused because the name holds no regular file (a FIFO, a device, a folder).
    static constexpr int kNotRegular = EMEDIUMTYPE;

    // Resolves the folder of `hostPath`. Valid() is false, errno kept, when it cannot be opened
    // (a link on the way inside the device root gives ELOOP or EXDEV).
    explicit FolderEntry(const std::string& hostPath);
    ~FolderEntry();
    FolderEntry(const FolderEntry&) = delete;
    FolderEntry& operator=(const FolderEntry&) = delete;

    bool Valid() const { return folder_ >= 0; }
    // The open folder (read-only) and the entry's name in it.
    int Folder() const { return folder_; }
    const char* Name() const { return name_.c_str(); }
    const std::string& Path() const { return path_; }
    // The path lies inside the device root.
    bool InDeviceRoot() const { return inRoot_; }

    // Opens the regular file at the name with `flags` (O_RDONLY, O_RDWR, ...; O_CLOEXEC, O_NOFOLLOW,
    // O_NOCTTY added). Never blocks (a FIFO is refused, not waited for). -1 with errno: ELOOP
    // for a link, kNotRegular for anything else that is no regular file.
    int OpenRegular(int flags) const;
    // Removes whatever stands at the name (a folder excepted), then creates a new regular file
    // there exclusively (O_EXCL|O_NOFOLLOW), open read-write, with `mode` narrowed by the umask.
    // -1 with errno; EEXIST when something was put there again in between.
    int CreateNew(mode_t mode) const;
    // Removes the name (not a folder); absent counts as removed.
    bool Remove() const;
    // The name now stands for the file open on `fd` (same device and inode).
    bool Names(int fd) const;
    // fsync of the folder, so that renames and removals in it survive a power loss.
    bool SyncFolder() const;

    // errno text of a failed step, naming ELOOP and kNotRegular in plain words.
    static std::string Describe(int error);
    // For tests: resolve without openat2, by the component walk (as where the kernel or
    // qemu-user lacks it).
    static void ForceWalkForTests(bool on);

private:
    int folder_ = -1;
    std::string name_;
    std::string path_;
    bool inRoot_ = false;
};
