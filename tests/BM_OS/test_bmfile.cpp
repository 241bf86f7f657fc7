/*
 * Drives BmFile against a scratch folder and compares what the object reports with the bytes
 * actually on disk, which are read back through the support helpers rather than through BmFile.
 * Each test opens, writes, reads and closes files by name, and several show that written bytes
 * stay in the object until a later write, Close or destruction pushes them out. The misuse tests
 * expect gReports to grow by one for each report, and the other tests expect it to stay at zero.
 * The device-path tests set QUILLON_ROOT for their scope and plant links and FIFOs there, then
 * check that opening neither follows them nor blocks.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "COMMON/BM_OS/bmfile.h"
#include "COMMON/BM_OS/devicepath.h"
#include "COMMON/BM_OS/folderentry.h"
#include "tests/support/assertion_count.h"
#include "tests/support/env_guard.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace {

class BmFileTest : public AssertionCountTest {
protected:
    // An empty path means the scratch folder could not be made; without this stop, PathOf would
    // turn every name into a file directly under "/".
    void SetUp() override {
        ASSERT_FALSE(dir_.empty());
        AssertionCountTest::SetUp();
    }

    // Gives a host path joined with a forward slash, unlike the backslash device names further
    // down, which are mapped under QUILLON_ROOT.
    std::string PathOf(const char* name) const { return dir_ + "/" + name; }
    BmString Name(const char* name) const { return BmString(PathOf(name).c_str()); }

    // What is really on disk right now, whatever the object still buffers.
    std::vector<unsigned char> OnDisk(const char* name) const { return ReadFileBytes(PathOf(name)); }
    bool Exists(const char* name) const { return FileExists(PathOf(name)); }
    // Writes straight to disk, bypassing BmFile, so content exists before a test opens it.
    void Put(const char* name, const std::vector<unsigned char>& bytes) const {
        WriteFileBytes(PathOf(name), bytes);
    }

    // Declared before dir_ so it is constructed first, because dir_'s initializer reads its path.
    ScratchDir scratch_{"bmfile-test"};
    std::string dir_ = scratch_.Path();
};

// Bytes that depend on both position and seed, so a misplaced or reordered block shows in
// comparisons: seed 1 gives 1, 32, 63, 94, and at i = 9 gives (279 + 1) & 0xff = 24.
std::vector<unsigned char> Pattern(size_t n, unsigned seed) {
    std::vector<unsigned char> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<unsigned char>((i * 31 + seed) & 0xff);
    }
    return bytes;
}

// The four bytes stay in the object while it lives; only the closing brace destroys it, and then
// they appear on disk.
TEST_F(BmFileTest, SmallWriteReachesTheFileOnDestruction) {
    {
        BmFile file(Name("small"));
        ASSERT_TRUE(file.Open(ModeCreate, 0));
        EXPECT_TRUE(file.WriteBlock("abcd", 4));
        EXPECT_TRUE(OnDisk("small").empty());
    }
    EXPECT_EQ((std::vector<unsigned char>{'a', 'b', 'c', 'd'}), OnDisk("small"));
}

// A single 5000-byte write is held in full; the one-byte write that follows pushes it out before
// buffering its own byte.
TEST_F(BmFileTest, ExactlyFullBufferIsHeldUntilTheNextWrite) {
    const std::vector<unsigned char> block = Pattern(5000, 1);
    BmFile file(Name("full"));
    ASSERT_TRUE(file.Open(ModeCreate, 0));
    ASSERT_TRUE(file.Write(block.data(), 5000));
    EXPECT_TRUE(OnDisk("full").empty());
    ASSERT_TRUE(file.Write("z", 1));  // flushes the full buffer first
    EXPECT_EQ(block, OnDisk("full"));
    file.Close();
    std::vector<unsigned char> expected = block;
    expected.push_back('z');
    EXPECT_EQ(expected, OnDisk("full"));
}

// 6000 bytes is more than the 5000 the previous test held back, so the block is written directly
// and is on disk before Close.
TEST_F(BmFileTest, LargeBlockGoesStraightToTheFile) {
    const std::vector<unsigned char> block = Pattern(6000, 2);
    BmFile file(Name("large"));
    ASSERT_TRUE(file.Open(ModeCreate, 0));
    ASSERT_TRUE(file.Write(block.data(), 6000));
    EXPECT_EQ(block, OnDisk("large"));  // nothing left waiting in the buffer
    file.Close();
    EXPECT_EQ(block, OnDisk("large"));
}

// 3000 + 3000 would pass 5000, so the first half goes to disk and the second half waits until
// Close.
TEST_F(BmFileTest, SecondWriteThatWouldFillFlushesTheFirst) {
    const std::vector<unsigned char> first = Pattern(3000, 3);
    const std::vector<unsigned char> second = Pattern(3000, 4);
    BmFile file(Name("halves"));
    ASSERT_TRUE(file.Open(ModeCreate, 0));
    ASSERT_TRUE(file.Write(first.data(), 3000));
    EXPECT_TRUE(OnDisk("halves").empty());
    ASSERT_TRUE(file.Write(second.data(), 3000));
    EXPECT_EQ(first, OnDisk("halves"));
    file.Close();
    std::vector<unsigned char> both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(both, OnDisk("halves"));

    // Reaching exactly the capacity also flushes what was waiting first.
    BmFile exact(Name("exact"));
    ASSERT_TRUE(exact.Open(ModeCreate, 0));
    ASSERT_TRUE(exact.Write(first.data(), 3000));
    // 3000 + 2000 lands exactly on 5000, and that also flushes the waiting 3000, unlike a single
    // 5000-byte write, which is held.
    ASSERT_TRUE(exact.Write(second.data(), 2000));
    EXPECT_EQ(first, OnDisk("exact"));
}

// Append keeps existing bytes and creates a missing file; Create empties an existing file even
// when nothing is written.
TEST_F(BmFileTest, CreateTruncatesAndAppendKeepsOldContents) {
    Put("log", {'o', 'l', 'd'});
    {
        BmFile file(Name("log"));
        ASSERT_TRUE(file.Open(ModeAppend, 0));
        EXPECT_TRUE(file.WriteBlock("new", 3));
    }
    EXPECT_EQ((std::vector<unsigned char>{'o', 'l', 'd', 'n', 'e', 'w'}), OnDisk("log"));

    {
        BmFile file(Name("missing"));
        ASSERT_TRUE(file.Open(ModeAppend, 0));
        EXPECT_TRUE(Exists("missing"));
        // Least significant byte first: 0x01020304 is stored as 04 03 02 01.
        EXPECT_TRUE(file.WriteInt32(0x01020304));
    }
    EXPECT_EQ((std::vector<unsigned char>{4, 3, 2, 1}), OnDisk("missing"));

    {
        BmFile file(Name("log"));
        // Opening with Create and closing at once still removes the six bytes written above.
        ASSERT_TRUE(file.Open(ModeCreate, 0));
    }
    EXPECT_TRUE(OnDisk("log").empty());
}

TEST_F(BmFileTest, ShortAndMissingFiles) {
    Put("two", {1, 2});
    BmFile shortFile(Name("two"));
    ASSERT_TRUE(shortFile.Open(ModeRead, 0));
    unsigned char bytes[4];
    // Read fails when fewer bytes remain than were asked for: 2 on disk, 4 requested.
    EXPECT_FALSE(shortFile.Read(bytes, 4));
    shortFile.Close();
    ASSERT_TRUE(shortFile.Open(ModeRead, 0));
    int32_t value = 77;
    EXPECT_FALSE(shortFile.ReadInt32(&value));
    // A failed ReadInt32 leaves its target untouched, so 77 remains.
    EXPECT_EQ(77, value);
    EXPECT_FALSE(shortFile.ReadBuffered(bytes, 3));

    BmFile missing(Name("nothing"));
    // Size needs no Open, and a file that does not exist gives 0.
    EXPECT_EQ(0, missing.Size());
    EXPECT_FALSE(missing.Open(ModeRead, 0));
    EXPECT_EQ(ModeNone, missing.Mode());
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_FALSE(missing.ReadInt32(&value));
    EXPECT_EQ(77, value);
    EXPECT_FALSE(missing.WriteInt32(5));
    EXPECT_FALSE(Exists("nothing"));
    // Failed opens and writes on a missing file create nothing and count as ordinary failures, not
    // as reported misuse.
    EXPECT_EQ(0, gReports);
}

TEST_F(BmFileTest, IntegersRoundTripLittleEndian) {
    {
        BmFile file(Name("dev.dat"));
        ASSERT_TRUE(file.Open(ModeCreate, 0));
        ASSERT_TRUE(file.WriteInt32(-2));
    }
    // -2 in two's complement is 0xFFFFFFFE, stored low byte first.
    EXPECT_EQ((std::vector<unsigned char>{0xfe, 0xff, 0xff, 0xff}), OnDisk("dev.dat"));
    BmFile file(Name("dev.dat"));
    // Size works before Open, reading the length from disk.
    EXPECT_EQ(4, file.Size());
    ASSERT_TRUE(file.Open(ModeRead, 0));
    int32_t value = 0;
    EXPECT_TRUE(file.ReadInt32(&value));
    EXPECT_EQ(-2, value);
}

// The reads trace 5000-byte read buffers over 17000 bytes: the first fill covers 0–5000, of which
// 3000 are taken; the next call takes the remaining 2000 plus 2000 from a second fill covering
// 5000–10000; the next two calls use up 7000–10000; the 6000-byte request is served directly, and
// the last Read ends exactly at 17000.
TEST_F(BmFileTest, BufferedReadsAcrossTheBufferBoundary) {
    const std::vector<unsigned char> content = Pattern(17000, 5);
    Put("big", content);
    BmFile file(Name("big"));
    ASSERT_TRUE(file.Open(ModeRead, 0));
    EXPECT_EQ(17000, file.Size());
    std::vector<unsigned char> got(17000);
    ASSERT_TRUE(file.ReadBuffered(got.data(), 3000));
    ASSERT_TRUE(file.ReadBuffered(got.data() + 3000, 4000));   // 2000 buffered + 2000 fresh
    ASSERT_TRUE(file.Read(got.data() + 7000, 500));            // uses the read-ahead first
    ASSERT_TRUE(file.ReadBuffered(got.data() + 7500, 2500));   // ends the second buffer exactly
    ASSERT_TRUE(file.ReadBuffered(got.data() + 10000, 6000));  // larger than the buffer: direct
    ASSERT_TRUE(file.Read(got.data() + 16000, 1000));
    EXPECT_EQ(content, got);
    unsigned char extra;
    // At end of file, one-byte buffered and plain reads both fail.
    EXPECT_FALSE(file.ReadBuffered(&extra, 1));
    EXPECT_FALSE(file.Read(&extra, 1));
}

// While one object holds the file, a second object is refused in each of the three modes tried.
TEST_F(BmFileTest, SecondUnsharedOpenFailsUntilClosed) {
    Put("held", {1, 2, 3});
    BmFile first(Name("held"));
    ASSERT_TRUE(first.Open(ModeRead, 0));
    BmFile second(Name("held"));
    EXPECT_FALSE(second.Open(ModeRead, 0));
    EXPECT_FALSE(second.Open(ModeAppend, 0));
    // A refused create must not truncate the file the first object holds.
    EXPECT_FALSE(second.Open(ModeCreate, 0));
    EXPECT_EQ((std::vector<unsigned char>{1, 2, 3}), OnDisk("held"));
    // The refused object's Size is 0 while the other object holds the file; once that one is
    // closed, the same object reports 3.
    EXPECT_EQ(0, second.Size());
    first.Close();
    EXPECT_TRUE(second.Open(ModeRead, 0));
    EXPECT_EQ(3, second.Size());
}

// An unknown mode such as 7 counts as one report and leaves the object closed.
TEST_F(BmFileTest, MisuseIsReported) {
    BmFile file(Name("misuse"));
    EXPECT_FALSE(file.Open(7, 0));
    EXPECT_EQ(1, gReports);
    EXPECT_FALSE(file.IsOpen());

    ASSERT_TRUE(file.Open(ModeCreate, 0));
    EXPECT_TRUE(file.WriteBlock("xy", 2));
    ASSERT_TRUE(file.Open(ModeRead, 0));  // reported; the open file is flushed and closed first
    EXPECT_EQ(2, gReports);
    EXPECT_EQ((std::vector<unsigned char>{'x', 'y'}), OnDisk("misuse"));
    // Bytes written to a file opened for reading would be silently dropped: refused.
    EXPECT_FALSE(file.Write("q", 1));
    char two[2];
    // The reopen starts at offset 0, so the second byte read is 'y'.
    EXPECT_TRUE(file.Read(two, 2));
    EXPECT_EQ('y', two[1]);

    EXPECT_FALSE(file.Open(9, 0));  // reports the open file, closes it, then refuses the mode
    // Mode 9 while a file is open makes two reports, taking the count from 2 to 4.
    EXPECT_EQ(4, gReports);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(ModeNone, file.Mode());
}

TEST_F(BmFileTest, DevicePathsMapUnderTheDeviceRoot) {
    // For this scope, backslash names resolve under the scratch folder, each backslash acting as a
    // folder separator.
    const EnvGuard root("QUILLON_ROOT", dir_);
    ASSERT_EQ(0, ::mkdir(PathOf("NANDFLASH").c_str(), 0700));
    {
        BmFile file(BmString("\\NANDFLASH\\DEV.DAT"));
        ASSERT_TRUE(file.Open(ModeCreate, 0));
        EXPECT_TRUE(file.WriteInt32(1));
    }
    EXPECT_EQ((std::vector<unsigned char>{1, 0, 0, 0}), OnDisk("NANDFLASH/DEV.DAT"));
    // A UTF-16 name maps to the same file as its narrow form.
    BmFile wide(BmString(u"\\NANDFLASH\\DEV.DAT"));
    EXPECT_EQ(4, wide.Size());
}

// What another user of the device root's group may plant there redirects nothing: a link at a
// folder on the way (resolved by openat2, and by the walk used where it is missing), a link or a
// FIFO at the name of a file that is made anew.
TEST_F(BmFileTest, WhatIsPlantedInTheDeviceRootRedirectsNothing) {
    const EnvGuard root("QUILLON_ROOT", PathOf("root"));
    ASSERT_EQ(0, ::mkdir(PathOf("root").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(PathOf("elsewhere").c_str(), 0700));
    Put("elsewhere/DEV.DAT", {7, 7, 7, 7});
    // NANDFLASH under the root is a link to a folder with a DEV.DAT of its own, so following it
    // would read or overwrite 7 7 7 7.
    ASSERT_EQ(0, ::symlink(PathOf("elsewhere").c_str(), PathOf("root/NANDFLASH").c_str()));
    for (const bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "walk" : "openat2");
        // Both resolutions are run, and the setting is reset after the loop so it does not carry
        // into later tests.
        FolderEntry::ForceWalkForTests(walk);
        BmFile read(BmString("\\NANDFLASH\\DEV.DAT"));
        EXPECT_FALSE(read.Open(ModeRead, 0));
        BmFile write(BmString("\\NANDFLASH\\DEV.DAT"));
        EXPECT_FALSE(write.Open(ModeCreate, 0));
        // A .. that leads out of the root is refused.
        BmFile dots(BmString("\\..\\elsewhere\\DEV.DAT"));
        EXPECT_FALSE(dots.Open(ModeRead, 0));
    }
    FolderEntry::ForceWalkForTests(false);
    // After both rounds the linked-to file still holds its original bytes.
    EXPECT_EQ((std::vector<unsigned char>{7, 7, 7, 7}), OnDisk("elsewhere/DEV.DAT"));

    ASSERT_EQ(0, ::symlink(PathOf("elsewhere/DEV.DAT").c_str(), PathOf("root/LINKED").c_str()));
    ASSERT_EQ(0, ::mkfifo(PathOf("root/PIPED").c_str(), 0666));
    for (const char* name : {"\\LINKED", "\\PIPED"}) {
        SCOPED_TRACE(name);
        BmFile planted{BmString(name)};
        EXPECT_FALSE(planted.Open(ModeRead, 0));
        // Create neither follows the link nor opens the FIFO: the lstat below finds a regular file
        // at the name itself.
        ASSERT_TRUE(planted.Open(ModeCreate, 0));
        EXPECT_TRUE(planted.WriteInt32(1));
        planted.Close();
        struct stat info {};
        ASSERT_EQ(0, ::lstat(DeviceFilePath(name).c_str(), &info));
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(0644u, info.st_mode & 0777) << "created writable by its owner only";
    }
    EXPECT_EQ((std::vector<unsigned char>{7, 7, 7, 7}), OnDisk("elsewhere/DEV.DAT"));
}

// Only regular files open; a folder, a FIFO and a character device are each refused at once rather
// than waited on.
TEST_F(BmFileTest, OnlyRegularFilesOpenAndNothingBlocks) {
    ASSERT_EQ(0, ::mkdir(PathOf("folder").c_str(), 0700));
    BmFile folder(Name("folder"));
    EXPECT_FALSE(folder.Open(ModeRead, 0));
    EXPECT_EQ(0, folder.Size());
    // A FIFO nobody writes to (or reads from) would block open() for good in any mode.
    ASSERT_EQ(0, ::mkfifo(PathOf("fifo").c_str(), 0600));
    for (int mode : {ModeRead, ModeCreate, ModeAppend}) {
        BmFile fifo(Name("fifo"));
        EXPECT_FALSE(fifo.Open(mode, 0)) << "mode " << mode;
    }
    // /dev/null is a character device, and even Create refuses it.
    BmFile device(BmString("/dev/null"));
    EXPECT_FALSE(device.Open(ModeCreate, 0));
    // A regular file opened after the non-blocking open still reads whole blocks.
    Put("plain", Pattern(6000, 3));
    BmFile plain(Name("plain"));
    ASSERT_TRUE(plain.Open(ModeRead, 0));
    std::vector<unsigned char> back(6000);
    EXPECT_TRUE(plain.Read(back.data(), 6000));
    EXPECT_EQ(back, Pattern(6000, 3));
}

}  // namespace
