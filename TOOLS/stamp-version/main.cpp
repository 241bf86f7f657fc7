// stamp-version FILE A.B.C.D: rewrites the file and product version in the VS_FIXEDFILEINFO of
// FILE's version block (an ELF .vsversion section, or a PE version resource) in place. A
// signature appended to FILE would no longer verify after that, so it is taken off: stamp first,
// then sign.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "COMMON/BM_OS/fdio.h"
#include "COMMON/BM_OS/fileversion.h"
#include "COMMON/BM_SIGN/signaturetrailer.h"

namespace {
// Both offsets count from the start of VS_FIXEDFILEINFO, and both fields receive the same eight
// bytes.
constexpr uint64_t kFileVersionAt = 8;      // dwFileVersionMS, dwFileVersionLS
constexpr uint64_t kProductVersionAt = 16;  // dwProductVersionMS, dwProductVersionLS
constexpr const char kUsage[] =
    "usage: stamp-version FILE A.B.C.D\n"
    "Rewrites the version in FILE's version block (ELF section .vsversion holding a\n"
    "VS_VERSIONINFO block); each part 0..65535. A signature appended to FILE (quillon-sign) is\n"
    "removed, since it would no longer verify: sign the stamped file again. Exit status 0 when\n"
    "done, 1 when FILE has no writable version block or a damaged signature trailer, 2 on a bad\n"
    "command line.\n";

// "A.B.C.D", each part decimal 0..65535, nothing else.
bool ParseVersion(const char* text, uint16_t parts[4]) {
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        uint32_t value = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + static_cast<uint32_t>(*p++ - '0');
            // Both checks run inside the loop, so the value cannot overflow. "65536" fails on
            // value and "000001" fails on six digits, while "00001" is accepted.
            if (++digits > 5 || value > 0xFFFF) {
                return false;
            }
        }
        parts[i] = static_cast<uint16_t>(value);
        // A '.' is required after parts 0 to 2: "1.2.3" fails here, because the terminating NUL
        // sits where the third dot should be.
        if (i < 3 && *p++ != '.') {
            return false;
        }
    }
    return *p == '\0';
}

// Little-endian: v = 0x00010002 is stored as 02 00 01 00.
void PutLe32(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// The layout of the signature trailer at the end of `path` (unsigned when it cannot be read).
TrailerLayout ReadTrailer(const std::string& path) {
    TrailerLayout layout;
    // With O_NONBLOCK, opening a FIFO does not hang; it is then skipped as not a regular file.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        uint8_t tail[kTrailerTailBytes];
        const size_t tailSize = size < sizeof tail ? static_cast<size_t>(size) : sizeof tail;
        if (pread(fd, tail, tailSize, static_cast<off_t>(size - tailSize)) ==
            static_cast<ssize_t>(tailSize)) {
            layout = ParseTrailerTail(tail, tailSize, size);
        }
    }
    // On any failure the default layout is returned, which callers take as unsigned.
    if (fd >= 0) {
        close(fd);
    }
    return layout;
}

bool Stamp(const std::string& path, uint64_t fixedInfo, const uint16_t parts[4]) {
    uint8_t version[8];
    PutLe32(version, (uint32_t{parts[0]} << 16) | parts[1]);
    PutLe32(version + 4, (uint32_t{parts[2]} << 16) | parts[3]);
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    const bool ok = WriteAllAt(fd, fixedInfo + kFileVersionAt, version, sizeof version) &&
                    WriteAllAt(fd, fixedInfo + kProductVersionAt, version, sizeof version);
    // The call succeeds only when both writes and the close succeed.
    return close(fd) == 0 && ok;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    uint16_t parts[4];
    if (argc != 3 || !ParseVersion(argv[2], parts)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string path = argv[1];
    FileVersionInfo before;
    // The version block is located before anything in the file is changed, so a file without one
    // is left untouched.
    if (!LocateFileVersion(path, before)) {
        std::fprintf(stderr, "stamp-version: %s has no readable version block\n", path.c_str());
        return 1;
    }
    // The signature goes first: a file left half done is unsigned, never wrongly signed.
    const TrailerLayout trailer = ReadTrailer(path);
    if (trailer.kind == TrailerKind::kBad) {
        std::fprintf(stderr, "stamp-version: %s ends with a damaged signature trailer (%s)\n", path.c_str(),
                     trailer.why.c_str());
        return 1;
    }
    if (trailer.kind == TrailerKind::kSigned) {
        // The version block must lie inside the payload, or truncating would cut it off. truncate
        // drops the trailer from payloadSize onward.
        if (before.fixedInfoOffset >= trailer.payloadSize ||
            truncate(path.c_str(), static_cast<off_t>(trailer.payloadSize)) != 0) {
            std::fprintf(stderr, "stamp-version: could not take the signature off %s\n", path.c_str());
            return 1;
        }
        std::printf("%s: appended signature removed (it would no longer verify): sign it again\n",
                    path.c_str());
    }
    uint16_t after[4];
    // The version is read back and compared, so a write that landed elsewhere, or was lost, is
    // caught.
    if (!Stamp(path, before.fixedInfoOffset, parts) || !ReadFileVersion(path, after) ||
        std::memcmp(after, parts, sizeof after) != 0) {
        std::fprintf(stderr, "stamp-version: could not write the version into %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::printf("%s: %u.%u.%u.%u -> %u.%u.%u.%u\n", path.c_str(), before.parts[0], before.parts[1],
                before.parts[2], before.parts[3], parts[0], parts[1], parts[2], parts[3]);
    return 0;
}
