/*
 * Builds the set of trusted minisign public keys from a folder of .pub files. LoadFolder lists the
 * folder, sorts the names and hands each file to AddKeyFile. AddKeyFile reads the file with
 * ReadSmallFile, parses it and stores it through Add; Find looks a key up by its id. The first
 * failure stops the load and leaves its text in error; keys added before that failure stay in the
 * set.
 */
#include "COMMON/BM_SIGN/trustedkeys.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "COMMON/BM_OS/fdio.h"
#include "COMMON/BM_TEXT/saying.h"

namespace {
// Stores text where the caller asked for it, when it asked, and returns false, so each failure
// path is a single return.
bool Fail(std::string* error, const std::string& text) {
    if (error != nullptr) {
        *error = text;
    }
    return false;
}

// The whole of a small regular file, or false with the cause.
bool ReadSmallFile(const std::string& path, size_t limit, std::string& out, std::string* cause) {
    // O_NONBLOCK keeps the open from waiting on a FIFO or device placed in the folder. The fstat
    // test below then turns such a file away.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return Fail(cause, std::strerror(errno));
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return Fail(cause, Fill(says::kNotRegularFile).text);
    }
    // Example: with limit 100, up to 101 bytes are read. A read of 101 bytes means the file is
    // larger than the limit, and a read of 100 or fewer is the whole file.
    out.assign(limit + 1, '\0');  // one byte more tells a file that is too large
    const ssize_t n = ReadFully(fd, out.data(), out.size());
    // errno is saved before close, which may change it.
    const int saved = errno;
    close(fd);
    if (n < 0) {
        return Fail(cause, std::strerror(saved));
    }
    if (static_cast<size_t>(n) > limit) {
        return Fail(cause, Fill(says::kLargerThan, {{"limit", std::to_string(limit)}}).text);
    }
    out.resize(static_cast<size_t>(n));
    return true;
}
}  // namespace

// An unset variable and an empty one both fall back to the default folder.
std::string TrustedKeys::ConfiguredFolder() {
    const char* value = std::getenv(kTrustedKeysVariable);
    return value != nullptr && value[0] != '\0' ? value : kDefaultTrustedKeysFolder;
}

bool TrustedKeys::LoadFolder(const std::string& folder, std::string* error) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        // A missing folder is not an error: it adds no keys, and the set stays as it was.
        if (errno == ENOENT) {
            return true;
        }
        return Fail(error,
                    Fill(says::kKeyFileUnusable, {{"path", folder}, {"cause", std::strerror(errno)}}).text);
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // A name counts only if it is longer than ".pub", does not start with a dot, and ends in
        // ".pub". For example, "a.pub" counts, while ".pub" and ".a.pub" do not.
        if (name.size() > 4 && name[0] != '.' && name.compare(name.size() - 4, 4, ".pub") == 0) {
            names.push_back(name);
        }
    }
    closedir(dir);
    // Sorting makes the load order the same on every run. It also fixes which of two files with
    // the same key id gets reported.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (!AddKeyFile(folder + "/" + name, error)) {
            return false;
        }
    }
    return true;
}

bool TrustedKeys::AddKeyFile(const std::string& path, std::string* error) {
    std::string text;
    std::string cause;
    MinisignPublicKey key;
    if (!ReadSmallFile(path, kMaxKeyFileBytes, text, &cause) || !ParseMinisignPublicKey(text, key, &cause)) {
        return Fail(error, Fill(says::kKeyFileUnusable, {{"path", path}, {"cause", cause}}).text);
    }
    if (!Add(key)) {
        return Fail(error, Fill(says::kKeyIdTwice, {{"path", path}, {"id", FormatKeyId(key.keyId)}}).text);
    }
    return true;
}

// A key id that is already known is accepted again only with the same key bytes. The same id with
// other bytes returns false, and a true repeat adds no second entry.
bool TrustedKeys::Add(const MinisignPublicKey& key) {
    if (const MinisignPublicKey* known = Find(key.keyId)) {
        return std::memcmp(known->key, key.key, kPublicKeyBytes) == 0;
    }
    keys_.push_back(key);
    return true;
}

// A linear search over keys_. The pointer it returns points into the vector, so a later Add can
// leave it dangling when push_back reallocates.
const MinisignPublicKey* TrustedKeys::Find(const uint8_t keyId[kKeyIdBytes]) const {
    for (const MinisignPublicKey& key : keys_) {
        if (std::memcmp(key.keyId, keyId, kKeyIdBytes) == 0) {
            return &key;
        }
    }
    return nullptr;
}
