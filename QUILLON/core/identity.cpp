/*
 * Finds the device name from a "/NAME:" switch on the command line, else from the first line of
 * DEFAULT.TXT beside the executable, else empty. It also supplies the adapter address text and
 * checks whether the program runs from a network location.
 */
#include "QUILLON/core/identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "COMMON/BM_OS/adapterinfo.h"
#include "COMMON/BM_OS/fdio.h"
#include "COMMON/BM_OS/modulepath.h"

namespace {
constexpr char kNameSwitch[] = "/NAME:";
constexpr char kDefaultFileName[] = "DEFAULT.TXT";

// Reads at most `cap` bytes of the regular file at `path`; none when it cannot be read.
// Opened non-blocking so that a FIFO planted under the name cannot hang start-up.
std::optional<std::vector<char>> ReadFilePrefix(const std::string& path, size_t cap) {
    // O_CLOEXEC keeps the descriptor from leaking into programs started later.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat st {};
    // Directories, devices and FIFOs are refused here, before any read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return std::nullopt;
    }
    std::vector<char> bytes(cap);
    const ssize_t n = ReadFully(fd, bytes.data(), cap);
    close(fd);
    // A read error gives none, even when some bytes came in.
    if (n < 0) {
        return std::nullopt;
    }
    // Shrinks the buffer to the bytes actually read, so a file shorter than `cap` gives a shorter
    // vector.
    bytes.resize(static_cast<size_t>(n));
    return bytes;
}
}  // namespace

std::optional<std::string> NameFromCommandLine(const std::string& commandLine) {
    const size_t at = commandLine.find(kNameSwitch);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    // sizeof counts the terminating NUL, hence the -1: "run /NAME:Ward 3" yields "Ward 3".
    return commandLine.substr(at + sizeof(kNameSwitch) - 1);
}

std::optional<std::string> ReadDefaultNameBeside(const std::string& executablePath) {
    // Only '/' separates folders; a bare name such as "quillon" has no folder and gives none.
    const size_t slash = executablePath.rfind('/');
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    // The prefix keeps its slash: "/opt/q/quillon" gives "/opt/q/DEFAULT.TXT".
    const std::string path = executablePath.substr(0, slash + 1) + kDefaultFileName;
    const auto bytes = ReadFilePrefix(path, kMaxDefaultFileBytes);
    if (!bytes) {
        return std::nullopt;
    }
    std::string name;
    for (char c : *bytes) {
        // An empty file or one starting with a line break yields an empty name, not none.
        if (c == '\0' || c == '\r' || c == '\n') {
            break;
        }
        name.push_back(c);
    }
    return name;
}

std::optional<std::string> ReadDefaultName() {
    return ReadDefaultNameBeside(ModuleFileName());
}

std::string DeviceName(const std::string& commandLine) {
    if (auto name = NameFromCommandLine(commandLine)) {
        return *name;
    }
    return ReadDefaultName().value_or(std::string());
}

BmString AdapterAddressText() {
    return ReadAdapterAddressText();
}

bool RunsFromNetworkLocation(const std::string& invokedPath) {
    // A bare command name without '/' is no path to test, so then only the executable's path
    // decides.
    if (invokedPath.find('/') != std::string::npos && IsNetworkPath(invokedPath)) {
        return true;
    }
    return IsNetworkPath(ModuleFileName());
}
