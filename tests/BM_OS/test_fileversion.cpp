// The version reader against real PE files made by windres/ld, small ELF files with a
// .vsversion section, the stamped sample application, and damaged copies of all of them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "COMMON/BM_OS/fileversion.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace {
using Bytes = std::vector<uint8_t>;

// QUILLON_SOURCE_DIR must be a string literal, since it is spliced by adjacency, so the fixture
// folder does not depend on the working directory.
const std::string kFixtures = QUILLON_SOURCE_DIR "/tests/BM_OS/fixtures/";

struct Fixture {
    const char* file;
    // The four parts in the order they appear in dotted text.
    uint16_t version[4];
};
// Each entry pairs a fixture with the version it is expected to give; the list mixes PE and ELF
// files and includes the largest part value, 65535.
const Fixture kVersioned[] = {
    {"version_1_0_12_305.exe", {1, 0, 12, 305}}, {"version_3_1_4_1_pe32.exe", {3, 1, 4, 1}},
    {"version_mixed.exe", {65535, 0, 65535, 1}}, {"version_2_5_0_7.elf", {2, 5, 0, 7}},
    {"version_4_3_2_1_elf32.elf", {4, 3, 2, 1}},
};

Bytes Load(const std::string& path) {
    return ReadFileBytes(path);
}

// Uses the in-memory entry point, so damaged and cut copies never have to touch disk.
bool FromMemory(const Bytes& b, uint16_t out[4]) {
    return ReadFileVersionFromMemory(b.data(), b.size(), out);
}
// Only the yes/no result matters here, and the parts are discarded.
bool HasVersion(const Bytes& b) {
    uint16_t parts[4];
    return FromMemory(b, parts);
}

// Assembles a little-endian value; the top byte is widened to uint32_t before the 24-bit shift, so
// 0xFE there gives 0xFE000000 instead of shifting into int's sign bit. at() throws on an offset
// past the end, so a lookup that runs off the file fails the test instead of reading past the
// vector.
uint32_t Le32(const Bytes& b, size_t at) {
    return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) | (uint32_t{b.at(at + 3)} << 24);
}
uint16_t Le16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
// Low byte first, matching Le32: 0x80000000 is stored as 00 00 00 80.
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
    }
}
void Put16(Bytes& b, size_t at, uint16_t v) {
    b.at(at) = static_cast<uint8_t>(v);
    b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}

// One lie written into a good file: a 32-bit value when `wide`, else 16-bit.
struct Damage {
    const char* what;
    size_t at;
    uint32_t value;
    bool wide;
};

// Each damage applied alone to a copy of `good` must leave the file without a version.
void ExpectNoVersionAfterEach(const Bytes& good, std::span<const Damage> damages) {
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        // A fresh copy for each damage, so one lie can never mask or repair another.
        Bytes bad = good;
        if (d.wide) {
            Put32(bad, d.at, d.value);
        } else {
            Put16(bad, d.at, static_cast<uint16_t>(d.value));
        }
        EXPECT_FALSE(HasVersion(bad));
    }
}

// A scratch folder that writes whole files.
class TempDir : public ScratchDir {
public:
    TempDir() : ScratchDir("os-fileversion") {}
    // Returns the path it wrote, so files can be made inside an initializer list, as in the path
    // list below.
    std::string Write(const std::string& name, const Bytes& b) const {
        WriteFileBytes(File(name), b);
        return File(name);
    }
};

// Where the PE fixture's resource section and its pieces are (read with fixed offsets here so
// that the test does not share the reader's parsing).
struct PeLayout {
    size_t sectionTable = 0;
    size_t sectionCount = 0;
    size_t rsrcHeader = 0;  // section header of .rsrc
    size_t rsrc = 0;        // file offset of the resource directory
};
// Uses fixed PE offsets: 0x3C holds the PE header offset, pe+6 the section count and pe+20 the
// optional header size; 40-byte section headers start after the 24-byte signature and file header
// plus that optional header. Without a .rsrc, rsrc stays 0, which the caller asserts against; if
// several sections match, the last one wins.
PeLayout FindPeLayout(const Bytes& b) {
    PeLayout l;
    const size_t pe = Le32(b, 0x3C);
    l.sectionCount = Le16(b, pe + 6);
    l.sectionTable = pe + 24 + Le16(b, pe + 20);
    for (size_t i = 0; i < l.sectionCount; ++i) {
        const size_t h = l.sectionTable + 40 * i;
        if (std::memcmp(&b.at(h), ".rsrc", 5) == 0) {
            l.rsrcHeader = h;
            // h+20 is the section's raw data offset, so rsrc is a file offset, not an RVA.
            l.rsrc = Le32(b, h + 20);
        }
    }
    return l;
}

// ELF64 little-endian: the section header of .vsversion.
size_t FindElfVersionHeader(const Bytes& b) {
    // e_shoff is 8 bytes at 0x28, and only its low 32 bits are read here; 0x3C holds the section
    // count.
    const uint64_t shoff = Le32(b, 0x28);
    const size_t count = Le16(b, 0x3C);
    // 0x3E holds the index of the section-name string table, and the offset field at +0x18 of that
    // table's header says where the names are.
    const size_t strtab = shoff + 64 * Le16(b, 0x3E);
    const size_t names = Le32(b, strtab + 0x18);
    for (size_t i = 0; i < count; ++i) {
        // sh_name, at the start of each 64-byte header, is an offset into those names.
        const size_t h = shoff + 64 * i;
        if (std::strcmp(reinterpret_cast<const char*>(&b.at(names + Le32(b, h))), ".vsversion") == 0) {
            return h;
        }
    }
    // The ELF header occupies offset 0, so no section header can be there, and 0 means not found.
    return 0;
}

int RunShell(const std::string& command) {
    const int status = std::system(command.c_str());
    // A shell that did not exit normally, such as one killed by a signal, gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

TEST(FileVersion, FixturesGiveTheVersionsOfTheirSourceFiles) {
    for (const Fixture& f : kVersioned) {
        SCOPED_TRACE(f.file);
        uint16_t fromFile[4] = {};
        // The file reader and the memory reader must agree on every fixture.
        ASSERT_TRUE(ReadFileVersion(kFixtures + f.file, fromFile));
        EXPECT_EQ(0, std::memcmp(fromFile, f.version, sizeof fromFile));
        uint16_t fromMemory[4] = {};
        ASSERT_TRUE(FromMemory(Load(kFixtures + f.file), fromMemory));
        EXPECT_EQ(0, std::memcmp(fromMemory, f.version, sizeof fromMemory));
    }
}

TEST(FileVersion, FilesWithoutVersionLeaveThePartsUntouched) {
    TempDir dir;
    mkfifo(dir.File("fifo").c_str(), 0600);  // must not hang the reader
    // A non-executable, an .rc source, a missing path, the scratch folder itself (File("") names
    // it), a FIFO with no writer, an empty file and a bare two-byte MZ header: none holds a
    // version.
    const std::string paths[] = {kFixtures + "no_version.exe",
                                 kFixtures + "version_1_0_12_305.rc",
                                 "/nonexistent/x.exe",
                                 dir.File(""),
                                 dir.File("fifo"),
                                 dir.Write("empty", {}),
                                 dir.Write("mz", {'M', 'Z'})};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        // Filled with 7 beforehand, so any part written before a failure would show.
        uint16_t parts[4] = {7, 7, 7, 7};
        EXPECT_FALSE(ReadFileVersion(path, parts));
        for (uint16_t part : parts) {
            EXPECT_EQ(7, part);
        }
    }
    uint16_t parts[4];
    EXPECT_FALSE(ReadFileVersionFromMemory(nullptr, 0, parts));
    // A null pointer fails even when a nonzero size is given.
    EXPECT_FALSE(ReadFileVersionFromMemory(nullptr, 100, parts));
}

TEST(FileVersion, EveryTruncatedCopyGivesNoVersion) {
    TempDir dir;
    for (const Fixture& f : kVersioned) {
        SCOPED_TRACE(f.file);
        const Bytes whole = Load(kFixtures + f.file);
        // Every length from 0 up to one byte short of the whole file; none may still give a
        // version.
        for (size_t size = 0; size < whole.size(); ++size) {
            const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
            ASSERT_FALSE(HasVersion(cut)) << "truncated at " << size;
            if (size % 251 == 0) {  // the file path too, on a sample of the cuts
                uint16_t parts[4];
                ASSERT_FALSE(ReadFileVersion(dir.Write("cut", cut), parts)) << "file truncated at " << size;
            }
        }
    }
}

TEST(FileVersion, LoopingOrLyingResourceDirectoriesGiveNoVersion) {
    const Bytes good = Load(kFixtures + "version_1_0_12_305.exe");
    const PeLayout l = FindPeLayout(good);
    ASSERT_NE(0u, l.rsrc);
    ASSERT_TRUE(HasVersion(good));
    // Entries follow the 16-byte directory header, and each is an 8-byte ID followed by an offset.
    const size_t rootEntry = l.rsrc + 16;
    ASSERT_EQ(16u, Le32(good, rootEntry));  // the only type: version
    // A set top bit marks an offset to a subdirectory, and masking it gives the offset within the
    // section; +16+4 reads the offset of a directory's first entry.
    const size_t nameDir = l.rsrc + (Le32(good, rootEntry + 4) & 0x7FFFFFFF);
    const size_t languageDir = l.rsrc + (Le32(good, nameDir + 16 + 4) & 0x7FFFFFFF);
    // The language entry's offset has no top bit and leads to a data entry holding the block's RVA
    // at +0 and its size at +4.
    const size_t dataEntry = l.rsrc + Le32(good, languageDir + 16 + 4);

    // 0x80000000 alone is a subdirectory at offset 0, the root again, which forms a cycle the
    // reader must stop at. l.rsrc + 14 is the root's count of ID entries, and rsrcHeader + 16 and
    // + 20 are the section's raw size and raw data offset.
    const Damage damages[] = {
        {"type entry points at the root", rootEntry + 4, 0x80000000u, true},
        {"name entry points at the root", nameDir + 20, 0x80000000u, true},
        {"language entry points at its own directory", languageDir + 20,
         0x80000000u | static_cast<uint32_t>(languageDir - l.rsrc), true},
        {"language entry is a directory pointing at the root", languageDir + 20, 0x80000000u, true},
        {"type directory past the section", rootEntry + 4, 0x80FFFFF0u, true},
        {"data entry past the section", languageDir + 20, 0x7FFFFFF0u, true},
        {"entry count past the section", l.rsrc + 14, 0xFFFF, false},
        {"no entries", l.rsrc + 14, 0, false},
        {"version block size past the end", dataEntry + 4, 0xFFFFFFF0u, true},
        {"version block RVA outside every section", dataEntry, 0x7FFFFFF0u, true},
        {"resource section raw size past the end", l.rsrcHeader + 16, 0x7FFFFFF0u, true},
        {"resource section raw data past the end", l.rsrcHeader + 20, 0xFFFFFF00u, true},
        {"section count past the end", Le32(good, 0x3C) + 6, 0xFFFF, false},
        {"PE header offset past the end", 0x3C, 0xFFFFFFF0u, true},
        {"optional header magic unknown", Le32(good, 0x3C) + 24, 0x1234, false},
        {"optional header too short for the resource entry", Le32(good, 0x3C) + 20, 8, false},
    };
    ExpectNoVersionAfterEach(good, damages);
}

TEST(FileVersion, DamagedVersionBlocksGiveNoVersion) {
    for (const char* file : {"version_1_0_12_305.exe", "version_2_5_0_7.elf"}) {
        SCOPED_TRACE(file);
        FileVersionInfo info;
        ASSERT_TRUE(LocateFileVersion(kFixtures + file, info));
        const Bytes good = Load(kFixtures + file);
        // The fixed info starts 40 bytes into the version block: 6 bytes of length, value length
        // and type, then the key VS_VERSION_INFO as 15 UTF-16 characters plus a terminator (32
        // bytes), padded from 38 to 40.
        const size_t block = info.fixedInfoOffset - 40;
        ASSERT_EQ(0xFEEF04BDu, Le32(good, info.fixedInfoOffset));
        // A block length of 91 is one short of 40 + 52, the fixed info's size, and a value length
        // of 51 is one short of 52; block + 6 + 30 is the key's terminator, and the 16-bit write
        // at the signature turns its low half 0x04BD into 0x04BE.
        const Damage damages[] = {
            {"block shorter than its fixed info", block, 91, false},
            {"no value", block + 2, 0, false},
            {"value shorter than the fixed info", block + 2, 51, false},
            {"wrong key", block + 6, 'W', false},
            {"key not terminated", block + 6 + 30, 'X', false},
            {"wrong signature", info.fixedInfoOffset, 0x04BE, false},
        };
        ExpectNoVersionAfterEach(good, damages);
    }
}

TEST(FileVersion, LyingElfSectionTablesGiveNoVersion) {
    const Bytes good = Load(kFixtures + "version_2_5_0_7.elf");
    const size_t header = FindElfVersionHeader(good);
    ASSERT_NE(0u, header);
    // Within the 64-byte section header, 0 is the name, 4 the type (8 marks a section with no file
    // data), 0x18 the file offset and 0x20 the size. In the ELF header, 0x3A is the entry size,
    // 0x3C the count and 0x3E the name-table index; the 16-bit write at 4 sets the class byte to 3
    // and keeps the data byte at 1.
    const Damage damages[] = {
        {"section data past the end", header + 0x18, 0xFFFFFF00u, true},
        {"section size past the end", header + 0x20, 0x7FFFFFFFu, true},
        {"section holds no file data", header + 4, 8, true},
        {"name outside the string table", header, 0xFFFFFFF0u, true},
        {"section table past the end", 0x28, 0xFFFFFF00u, true},
        {"more sections than the file holds", 0x3C, 0xFFFF, false},
        {"string table index out of range", 0x3E, 0x7FFF, false},
        {"section entries too small", 0x3A, 16, false},
        {"unknown class", 4, 0x0103, false},
    };
    ExpectNoVersionAfterEach(good, damages);
}

TEST(FileVersion, FilesAboveTheSizeCapGiveNoVersion) {
    TempDir dir;
    const std::string path = dir.Write("big.exe", Load(kFixtures + "version_1_0_12_305.exe"));
    uint16_t parts[4];
    ASSERT_TRUE(ReadFileVersion(path, parts));
    // One byte over the cap is enough to refuse the file, though its version block is unchanged.
    ASSERT_EQ(0, truncate(path.c_str(), static_cast<off_t>(kMaxVersionFileBytes) + 1));  // sparse
    EXPECT_FALSE(ReadFileVersion(path, parts));
}

TEST(FileVersion, SampleApplicationCarriesItsBuildVersionAndTakesAStamp) {
    // The build's version comes from the cache the sample application was configured with.
    std::ifstream cache(QUILLON_BINARY_DIR "/CMakeCache.txt");
    std::string line, built;
    while (std::getline(cache, line)) {
        // Cache lines read NAME:TYPE=value, so the text after '=' is the version; a later matching
        // line would override an earlier one.
        if (line.rfind("DEMO_APP_VERSION:", 0) == 0) {
            built = line.substr(line.find('=') + 1);
        }
    }
    ASSERT_FALSE(built.empty());
    uint16_t parts[4] = {};
    // The built sample application's parts, printed with dots, must equal the configured text.
    ASSERT_TRUE(ReadFileVersion(DEMO_APP_BIN, parts));
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", parts[0], parts[1], parts[2], parts[3]);
    EXPECT_EQ(built, text);

    TempDir dir;
    const std::string copy = dir.Write("TORVIX.EXE", Load(DEMO_APP_BIN));
    // The single quotes keep the scratch path one shell word; each call appends its own version
    // text.
    const std::string stamp = std::string(STAMP_VERSION_BIN) + " '" + copy + "' ";
    ASSERT_EQ(0, RunShell(stamp + "1.0.12.305 >/dev/null"));
    ASSERT_TRUE(ReadFileVersion(copy, parts));
    const uint16_t stamped[4] = {1, 0, 12, 305};
    EXPECT_EQ(0, std::memcmp(parts, stamped, sizeof parts));

    // Bad version texts and files without a block are refused and change nothing.
    const Bytes before = Load(copy);
    // Three parts, a part over 65535, five parts, a negative part, letters, an empty part and
    // trailing junk.
    for (const char* bad :
         {"1.2.3", "1.2.3.65536", "1.2.3.4.5", "1.2.-3.4", "a.b.c.d", "1..2.3", "1.2.3.4x"}) {
        EXPECT_NE(0, RunShell(stamp + bad + " 2>/dev/null")) << bad;
    }
    EXPECT_EQ(before, Load(copy));
    // 4096 'A' bytes hold no version block, so stamping is refused and the file stays as written.
    const std::string plain = dir.Write("plain", Bytes(4096, 0x41));
    EXPECT_NE(0, RunShell(std::string(STAMP_VERSION_BIN) + " '" + plain + "' 1.2.3.4 2>/dev/null"));
    EXPECT_EQ(Bytes(4096, 0x41), Load(plain));
}
