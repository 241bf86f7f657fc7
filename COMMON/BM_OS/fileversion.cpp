/*
 * Finds the fixed version info of a PE or ELF image by reading only the header bytes it needs
 * through a ByteSource. The source is either pread on a descriptor or an image in memory, and its
 * Read refuses any range past the end. Locate checks the size cap and the magic, then passes the
 * source to PeImage or ElfImage. PeImage follows the resource directory down to the version data
 * entry; ElfImage looks for the section named .vsversion. Both end in ParseVersionBlock, which
 * checks the block header and fills FileVersionInfo. The public functions open or take a
 * descriptor and copy the result out only on success.
 */
#include "COMMON/BM_OS/fileversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "COMMON/BM_OS/fdio.h"
#include "COMMON/BM_UTIL/byteorder.h"

namespace {
// What the parsers read from: a file through pread or an image in memory. Every read names its
// range and fails unless the whole range lies inside the source.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Written as a subtraction so that offset plus count cannot wrap. Offset 10 with count 2^64-5
    // and Size 100 fails the second test, instead of passing as a small wrapped sum.
    bool Read(uint64_t offset, void* out, size_t count) const {
        return offset <= Size() && count <= Size() - offset && ReadRaw(offset, out, count);
    }

private:
    virtual bool ReadRaw(uint64_t offset, void* out, size_t count) const = 0;
};

class MemorySource final : public ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t Size() const override { return size_; }

private:
    bool ReadRaw(uint64_t offset, void* out, size_t count) const override {
        // A zero count skips memcpy, so an empty image with a null pointer reads nothing.
        if (count) {
            std::memcpy(out, data_ + offset, count);
        }
        return true;
    }
    const uint8_t* data_;
    size_t size_;
};

class FileSource final : public ByteSource {
public:
    // size is the file size at fstat time; ReadRaw's length check catches a file that has shrunk
    // since then.
    FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    uint64_t Size() const override { return size_; }

private:
    bool ReadRaw(uint64_t offset, void* out, size_t count) const override {
        // Short: an error, or the file shrank under us.
        return ReadFullyAt(fd_, offset, out, count) == static_cast<ssize_t>(count);
    }
    int fd_;
    uint64_t size_;
};

// Little- or big-endian integers from a byte buffer whose length the caller has checked.
uint32_t Get(const uint8_t* p, size_t bytes, bool bigEndian) {
    // bigEndian reads the bytes in reverse order: the bytes 12 34 give 0x1234 big-endian and
    // 0x3412 little-endian.
    uint32_t v = 0;
    for (size_t i = 0; i < bytes; ++i) {
        v |= static_cast<uint32_t>(p[bigEndian ? bytes - 1 - i : i]) << (8 * i);
    }
    return v;
}
uint64_t Get64(const uint8_t* p, bool bigEndian) {
    // A big-endian value stores its high word first, so the two halves swap places.
    const uint64_t lo = Get(p + (bigEndian ? 4 : 0), 4, bigEndian);
    const uint64_t hi = Get(p + (bigEndian ? 0 : 4), 4, bigEndian);
    return lo | (hi << 32);
}

// True when [offset, offset + count) lies inside [0, limit).
bool Fits(uint64_t offset, uint64_t count, uint64_t limit) {
    // Compared by subtraction so that offset + count never overflows.
    return offset <= limit && count <= limit - offset;
}

// ---- VS_VERSIONINFO ------------------------------------------------------------------------
constexpr size_t kBlockHeaderBytes = 6;  // wLength, wValueLength, wType
constexpr char kVersionKey[] = "VS_VERSION_INFO";
constexpr size_t kKeyBytes = sizeof kVersionKey * 2;  // UTF-16 with its terminator
constexpr size_t kFixedInfoBytes = 52;
// "VS_VERSION_INFO" has 15 characters plus its terminator, so the key takes 32 bytes. Header and
// key, rounded up to a multiple of 4, give (6 + 32 + 3) & ~3 = 40, so the fixed info starts at 40
// and ends at 92.
constexpr size_t kFixedInfoOffset = (kBlockHeaderBytes + kKeyBytes + 3) & ~size_t{3};
constexpr size_t kFixedInfoEnd = kFixedInfoOffset + kFixedInfoBytes;

// Reads the block of `blockSize` bytes at `offset`; fills `info` from its fixed file info.
bool ParseVersionBlock(const ByteSource& src, uint64_t offset, uint64_t blockSize, FileVersionInfo& info) {
    uint8_t block[kFixedInfoEnd];
    // Only the first 92 bytes are read; a declared block smaller than that cannot hold the fixed
    // info.
    if (blockSize < kFixedInfoEnd || !src.Read(offset, block, sizeof block)) {
        return false;
    }
    const uint16_t length = Load16(block);
    const uint16_t valueLength = Load16(block, 2);
    // wLength must cover the fixed info and stay within the caller's blockSize, and wValueLength
    // must be at least the 52-byte structure.
    if (length < kFixedInfoEnd || length > blockSize || valueLength < kFixedInfoBytes) {
        return false;
    }
    for (size_t i = 0; i < sizeof kVersionKey; ++i) {
        // The key is compared one 16-bit unit per character, terminator included, so a longer key
        // fails at the sixteenth unit.
        if (Load16(block, kBlockHeaderBytes + 2 * i) != static_cast<uint8_t>(kVersionKey[i])) {
            return false;
        }
    }
    if (Load32(block, kFixedInfoOffset) != kFixedFileInfoSignature) {
        return false;
    }
    // The most and least significant words of the file version sit 8 and 12 bytes into the fixed
    // info, after the signature and the structure version.
    const uint32_t ms = Load32(block, kFixedInfoOffset + 8);
    const uint32_t ls = Load32(block, kFixedInfoOffset + 12);
    info.fixedInfoOffset = offset + kFixedInfoOffset;
    // Each word splits into two parts, high half first: ms 0x00020001 and ls 0x00030004 give
    // 2.1.3.4.
    info.parts[0] = static_cast<uint16_t>(ms >> 16);
    info.parts[1] = static_cast<uint16_t>(ms & 0xFFFF);
    info.parts[2] = static_cast<uint16_t>(ls >> 16);
    info.parts[3] = static_cast<uint16_t>(ls & 0xFFFF);
    return true;
}

// ---- PE ------------------------------------------------------------------------------------
constexpr uint32_t kResourceTypeVersion = 16;
// Set in a resource entry's data word when the entry points at a subdirectory rather than a data
// entry.
constexpr uint32_t kHighBit = 0x80000000u;
constexpr size_t kSectionHeaderBytes = 40;
constexpr size_t kResourceDirectoryBytes = 16;
constexpr size_t kResourceEntryBytes = 8;

struct PeSection {
    uint32_t virtualAddress;
    uint32_t rawSize;
    uint32_t rawPointer;
};

class PeImage {
public:
    explicit PeImage(const ByteSource& src) : src_(src) {}

    bool Find(FileVersionInfo& info) {
        uint32_t resourceRva = 0;
        if (!ReadHeaders(resourceRva)) {
            return false;
        }
        // resourceBase_ is the file offset of the resource directory, and resourceLimit_ is how
        // many bytes of its section's data follow from there. Every directory offset below is
        // checked against that limit.
        if (!MapRva(resourceRva, resourceBase_, resourceLimit_)) {
            return false;
        }
        // Exactly three levels: type, name, language. A directory that points at itself or at
        // another directory where data belongs ends the walk instead of looping.
        uint32_t typeDir = 0;
        uint32_t nameDir = 0;
        uint32_t languageEntry = 0;
        if (!FindEntry(0, true, kResourceTypeVersion, typeDir) || !(typeDir & kHighBit) ||
            !FindEntry(typeDir & ~kHighBit, false, 0, nameDir) || !(nameDir & kHighBit) ||
            !FindEntry(nameDir & ~kHighBit, false, 0, languageEntry) || (languageEntry & kHighBit)) {
            return false;
        }
        // A data entry is 16 bytes, with the RVA of the data at 0 and its size at 4.
        uint8_t data[16];
        if (!Fits(languageEntry, sizeof data, resourceLimit_) ||
            !src_.Read(resourceBase_ + languageEntry, data, sizeof data)) {
            return false;
        }
        uint64_t blockOffset = 0;
        uint64_t blockLimit = 0;
        const uint32_t blockSize = Load32(data, 4);
        // The block's RVA is mapped through the section table again, and its declared size must
        // fit in the section data that follows it.
        return MapRva(Load32(data), blockOffset, blockLimit) && blockSize <= blockLimit &&
               ParseVersionBlock(src_, blockOffset, blockSize, info);
    }

private:
    bool ReadHeaders(uint32_t& resourceRva) {
        uint8_t dos[64];
        // The DOS header holds, at 0x3C, the file offset of the PE signature.
        if (!src_.Read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') {
            return false;
        }
        const uint64_t pe = Load32(dos, 0x3C);
        uint8_t head[24];  // signature and COFF header
        if (!src_.Read(pe, head, sizeof head) || std::memcmp(head, "PE\0\0", 4) != 0) {
            return false;
        }
        // NumberOfSections is 2 bytes into the COFF header and SizeOfOptionalHeader 16 bytes in;
        // both are shifted 4 bytes by the signature.
        const uint16_t sectionCount = Load16(head, 6);
        const uint16_t optionalSize = Load16(head, 20);
        const uint64_t optional = pe + sizeof head;
        uint8_t magic[2];
        if (!src_.Read(optional, magic, sizeof magic)) {
            return false;
        }
        size_t countAt = 0;
        // The optional header's magic decides where NumberOfRvaAndSizes lies: 92 bytes in for PE32
        // and 108 for PE32+.
        switch (Load16(magic)) {
            case 0x10B:
                countAt = 92;
                break;  // PE32
            case 0x20B:
                countAt = 108;
                break;  // PE32+
            default:
                return false;
        }
        // Data directories follow the count, 8 bytes each, and the resource directory is index 2.
        // For PE32 it therefore sits 92 + 4 + 16 = 112 bytes in and needs an optional header of at
        // least 120 bytes.
        const size_t resourceAt = countAt + 4 + 2 * 8;  // data directory 2
        uint8_t count[4];
        uint8_t directory[8];
        // The directory count must exceed 2 for directory 2 to exist.
        if (optionalSize < resourceAt + sizeof directory || !src_.Read(optional + countAt, count, 4) ||
            Load32(count) <= 2 || !src_.Read(optional + resourceAt, directory, sizeof directory)) {
            return false;
        }
        resourceRva = Load32(directory);
        if (resourceRva == 0 || Load32(directory, 4) == 0) {
            return false;
        }
        // The section table starts right after the optional header, at whatever size that header
        // declares.
        return ReadSections(optional + optionalSize, sectionCount);
    }

    bool ReadSections(uint64_t table, uint16_t count) {
        sections_.reserve(count);
        for (uint16_t i = 0; i < count; ++i) {
            uint8_t header[kSectionHeaderBytes];
            if (!src_.Read(table + uint64_t{i} * kSectionHeaderBytes, header, sizeof header)) {
                return false;
            }
            // VirtualAddress, SizeOfRawData and PointerToRawData sit at 12, 16 and 20 in a section
            // header.
            const PeSection section{Load32(header, 12), Load32(header, 16), Load32(header, 20)};
            // A section whose file data runs past the end marks a truncated or lying file.
            if (section.rawSize != 0 && !Fits(section.rawPointer, section.rawSize, src_.Size())) {
                return false;
            }
            sections_.push_back(section);
        }
        return true;
    }

    // The file offset of `rva`, and how many bytes of its section's file data follow it.
    bool MapRva(uint32_t rva, uint64_t& offset, uint64_t& available) const {
        for (const PeSection& s : sections_) {
            // Only a section's raw file data counts, and the first matching section wins. For
            // example, VirtualAddress 0x3000 with raw size 0x400 at file offset 0x1000 maps rva
            // 0x3100 to offset 0x1100, with 0x300 bytes available.
            if (rva >= s.virtualAddress && rva - s.virtualAddress < s.rawSize) {
                const uint64_t delta = rva - s.virtualAddress;
                const uint64_t start = uint64_t{s.rawPointer} + delta;
                const uint64_t end = uint64_t{s.rawPointer} + s.rawSize;
                offset = start;
                available = end - start;
                return true;
            }
        }
        return false;
    }

    // In the resource directory at `dir`: the entry with id `id` (byId) or the first entry.
    // Gives the entry's OffsetToData word.
    bool FindEntry(uint32_t dir, bool byId, uint32_t id, uint32_t& target) const {
        uint8_t head[kResourceDirectoryBytes];
        if (!Fits(dir, sizeof head, resourceLimit_) || !src_.Read(resourceBase_ + dir, head, sizeof head)) {
            return false;
        }
        // Named and id entries are counted together, and the entries follow the 16-byte header.
        // The whole entry array must lie within the resource data.
        const uint32_t count = uint32_t{Load16(head, 12)} + Load16(head, 14);
        const uint64_t entries = uint64_t{dir} + sizeof head;
        if (count == 0 || !Fits(entries, uint64_t{count} * kResourceEntryBytes, resourceLimit_)) {
            return false;
        }
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t entry[kResourceEntryBytes];
            if (!src_.Read(resourceBase_ + entries + uint64_t{i} * kResourceEntryBytes, entry,
                           sizeof entry)) {
                return false;
            }
            // Without byId the first entry is taken, whatever it names.
            if (!byId || Load32(entry) == id) {
                target = Load32(entry, 4);
                return true;
            }
        }
        return false;
    }

    const ByteSource& src_;
    std::vector<PeSection> sections_;
    uint64_t resourceBase_ = 0;
    uint64_t resourceLimit_ = 0;
};

// ---- ELF -----------------------------------------------------------------------------------
constexpr char kVersionSection[] = ".vsversion";
// Section type 8 is SHT_NOBITS: such a section occupies no file bytes, so its offset cannot be
// read.
constexpr uint32_t kSectionNoBits = 8;
// This is SHN_XINDEX. Seen in e_shstrndx, it sends the real value to section 0, as a zero e_shnum
// does for the count.
constexpr uint16_t kExtendedIndex = 0xFFFF;
// Caps an extended section count read from section 0.
constexpr uint32_t kMaxElfSections = 65536;

struct ElfSection {
    uint32_t name;
    uint32_t type;
    uint64_t offset;
    uint64_t size;
    uint32_t link;
};

class ElfImage {
public:
    explicit ElfImage(const ByteSource& src) : src_(src) {}

    bool Find(FileVersionInfo& info) {
        if (!ReadHeader()) {
            return false;
        }
        ElfSection strings{};
        // The section name string table must exist, hold file data and lie inside the file.
        if (shstrndx_ >= count_ || !Section(shstrndx_, strings) || strings.type == kSectionNoBits ||
            !Fits(strings.offset, strings.size, src_.Size())) {
            return false;
        }
        // Section 0 is the null section and is skipped. The first section with the name decides
        // the result; later ones are never tried.
        for (uint32_t i = 1; i < count_; ++i) {
            ElfSection s{};
            if (!Section(i, s)) {
                return false;
            }
            if (s.type != kSectionNoBits && HasVersionName(strings, s.name)) {
                return Fits(s.offset, s.size, src_.Size()) && ParseVersionBlock(src_, s.offset, s.size, info);
            }
        }
        return false;
    }

private:
    bool ReadHeader() {
        uint8_t h[64];
        // The 52 bytes of a 32-bit header are read first; only class 2 (64-bit) needs the full 64.
        if (!src_.Read(0, h, 52) || std::memcmp(h,
                                                "\x7F"
                                                "ELF",
                                                4) != 0) {
            return false;
        }
        // e_ident[4] is the class (1 for 32-bit, 2 for 64-bit) and e_ident[5] the byte order (1
        // little, 2 big); any other value fails.
        wide_ = h[4] == 2;
        if ((h[4] != 1 && h[4] != 2) || (h[5] != 1 && h[5] != 2)) {
            return false;
        }
        big_ = h[5] == 2;
        if (wide_ && !src_.Read(0, h, 64)) {
            return false;
        }
        // e_shoff, e_shentsize, e_shnum and e_shstrndx sit at 0x20, 0x2E, 0x30 and 0x32 in a
        // 32-bit header, and at 0x28, 0x3A, 0x3C and 0x3E in a 64-bit one.
        table_ = wide_ ? Get64(h + 0x28, big_) : Get(h + 0x20, 4, big_);
        entrySize_ = static_cast<uint16_t>(Get(h + (wide_ ? 0x3A : 0x2E), 2, big_));
        count_ = Get(h + (wide_ ? 0x3C : 0x30), 2, big_);
        shstrndx_ = Get(h + (wide_ ? 0x3E : 0x32), 2, big_);
        // An entry size of at least the standard size keeps Section's fixed 40- or 64-byte reads
        // within each entry.
        if (table_ == 0 || entrySize_ < (wide_ ? 64 : 40)) {
            return false;
        }
        // Extended numbering: the real count and string-table index live in section 0.
        ElfSection first{};
        if ((count_ == 0 || shstrndx_ == kExtendedIndex) && !Section(0, first)) {
            return false;
        }
        if (count_ == 0) {
            if (first.size > kMaxElfSections) {
                return false;
            }
            count_ = static_cast<uint32_t>(first.size);
        }
        if (shstrndx_ == kExtendedIndex) {
            shstrndx_ = first.link;
        }
        // The whole table, count times entry size, must lie in the file; a count still 0 after
        // section 0 fails.
        return count_ > 0 && Fits(table_, uint64_t{count_} * entrySize_, src_.Size());
    }

    bool Section(uint32_t index, ElfSection& s) const {
        uint8_t h[64];
        const size_t bytes = wide_ ? 64 : 40;
        // Entries are entrySize_ apart, which may be more than the bytes read here.
        if (!src_.Read(table_ + uint64_t{index} * entrySize_, h, bytes)) {
            return false;
        }
        s.name = Get(h, 4, big_);
        s.type = Get(h + 4, 4, big_);
        // sh_offset, sh_size and sh_link lie at 0x10, 0x14 and 0x18 in a 32-bit entry, and at
        // 0x18, 0x20 and 0x28 in a 64-bit one.
        s.offset = wide_ ? Get64(h + 0x18, big_) : Get(h + 0x10, 4, big_);
        s.size = wide_ ? Get64(h + 0x20, big_) : Get(h + 0x14, 4, big_);
        s.link = Get(h + (wide_ ? 0x28 : 0x18), 4, big_);
        return true;
    }

    bool HasVersionName(const ElfSection& strings, uint32_t name) const {
        char text[sizeof kVersionSection];
        // Compares 11 bytes, terminator included, so a name that continues past .vsversion does
        // not match; those bytes must also lie within the string table.
        return Fits(name, sizeof text, strings.size) && src_.Read(strings.offset + name, text, sizeof text) &&
               std::memcmp(text, kVersionSection, sizeof text) == 0;
    }

    const ByteSource& src_;
    bool wide_ = false;
    bool big_ = false;
    uint64_t table_ = 0;
    uint16_t entrySize_ = 0;
    uint32_t count_ = 0;
    uint32_t shstrndx_ = 0;
};

bool Locate(const ByteSource& src, FileVersionInfo& info) {
    uint8_t magic[4];
    // Files above 512 MiB are refused before any read, and a source shorter than 4 bytes fails the
    // magic read.
    if (src.Size() > kMaxVersionFileBytes || !src.Read(0, magic, sizeof magic)) {
        return false;
    }
    if (magic[0] == 'M' && magic[1] == 'Z') {
        return PeImage(src).Find(info);
    }
    if (std::memcmp(magic,
                    "\x7F"
                    "ELF",
                    4) == 0) {
        return ElfImage(src).Find(info);
    }
    return false;
}

void CopyParts(const FileVersionInfo& info, uint16_t parts[4]) {
    for (int i = 0; i < 4; ++i) {
        parts[i] = info.parts[i];
    }
}
}  // namespace

bool LocateFileVersionOfFd(int fd, FileVersionInfo& info) {
    struct stat st {};
    FileVersionInfo result;
    // Only regular files are parsed. The result goes into a local, so info stays untouched on
    // failure.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        !Locate(FileSource(fd, static_cast<uint64_t>(st.st_size)), result)) {
        return false;
    }
    info = result;
    return true;
}

bool LocateFileVersion(const std::string& path, FileVersionInfo& info) {
    // Non-blocking so that a FIFO put in the executable's place cannot hang the open.
    const int fd =
        RetryInterrupted([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); });
    if (fd < 0) {
        return false;
    }
    const bool found = LocateFileVersionOfFd(fd, info);
    // The descriptor is closed whether or not a version was found.
    close(fd);
    return found;
}

bool ReadFileVersion(const std::string& path, uint16_t parts[4]) {
    FileVersionInfo info;
    if (!parts || !LocateFileVersion(path, info)) {
        return false;
    }
    CopyParts(info, parts);
    return true;
}

bool ReadFileVersionOfFd(int fd, uint16_t parts[4]) {
    FileVersionInfo info;
    if (!parts || !LocateFileVersionOfFd(fd, info)) {
        return false;
    }
    CopyParts(info, parts);
    return true;
}

std::string FileVersionTextOfFd(int fd) {
    uint16_t parts[4] = {0, 0, 0, 0};
    if (fd < 0 || !ReadFileVersionOfFd(fd, parts)) {
        return "";
    }
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
           std::to_string(parts[3]);
}

bool ReadFileVersionFromMemory(const uint8_t* data, size_t size, uint16_t parts[4]) {
    FileVersionInfo info;
    // A null pointer is accepted only with size 0, which then fails at the 4-byte magic read.
    if (!parts || (!data && size > 0) || !Locate(MemorySource(data, size), info)) {
        return false;
    }
    CopyParts(info, parts);
    return true;
}
