// The device data file, checked by the bytes it holds under a device root of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "QUILLON/core/devicedata.h"
#include "tests/support/env_guard.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace {
using Bytes = std::vector<uint8_t>;

// Each test gets its own scratch folder as device root, exported through QUILLON_ROOT while the
// fixture lives, so the device data file is ROOT/NANDFLASH/DEV.DAT.
class DeviceDataTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(root_.empty()); }
    std::string File() const { return root_ + "/NANDFLASH/DEV.DAT"; }
    void Store(const Bytes& b) const {
        // The result is ignored because the folder already exists after the first store of a
        // looped test.
        mkdir((root_ + "/NANDFLASH").c_str(), 0755);
        WriteFileBytes(File(), b);
    }
    Bytes Stored() const { return ReadFileBytes(File()); }
    int32_t Loaded(int32_t before = 0) const {
        // Seeding with before shows whether LoadDeviceData wrote the value or left it alone.
        int32_t devMode = before;
        LoadDeviceData(devMode);
        return devMode;
    }
    // Members start in declaration order: root_ needs dir_'s path, and the variable needs root_.
    ScratchDir dir_{"os-devdata"};
    std::string root_ = dir_.Path();
    EnvGuard rootEnv_{"QUILLON_ROOT", root_};
};
}  // namespace

TEST_F(DeviceDataTest, FreshDeviceRootStartsOffAndPersistsTheToggle) {
    EXPECT_EQ(0, Loaded());
    EXPECT_EQ(5, Loaded(5));  // a missing file leaves the value alone
    SaveDeviceData(1);        // no NANDFLASH folder yet
    EXPECT_EQ((Bytes{1, 0, 0, 0}), Stored());
    EXPECT_EQ(1, Loaded());
}

TEST_F(DeviceDataTest, AnyNonZeroValueIsOnAndTheToggleWritesZero) {
    // Any non-zero word loads as 1, so {0, 2, 0, 0} gives 1 rather than its own value.
    const Bytes onValues[] = {{1, 0, 0, 0}, {0, 0, 0, 0x80}, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 2, 0, 0}};
    for (const Bytes& on : onValues) {
        Store(on);
        EXPECT_EQ(1, Loaded());
        SaveDeviceData(0);
        EXPECT_EQ((Bytes{0, 0, 0, 0}), Stored());
        EXPECT_EQ(0, Loaded(1));
    }
}

TEST_F(DeviceDataTest, ShortFilesLeaveTheValueAlone) {
    for (const Bytes& shortFile : {Bytes{}, Bytes{1}, Bytes{1, 0}, Bytes{1, 0, 0}}) {
        Store(shortFile);
        EXPECT_EQ(0, Loaded());
        EXPECT_EQ(1, Loaded(1));
    }
}

TEST_F(DeviceDataTest, LongerFileIsReadByItsFirstFourBytesAndTruncatedBySave) {
    // Only the first four bytes count, so this loads as 0, and saving rewrites the file to exactly
    // four bytes.
    Store({0, 0, 0, 0, 1, 1, 1, 1, 0xFF});
    EXPECT_EQ(0, Loaded());
    SaveDeviceData(1);
    EXPECT_EQ((Bytes{1, 0, 0, 0}), Stored());
}

TEST_F(DeviceDataTest, UnwritableLocationIsSilentlyNotSaved) {
    // NANDFLASH is a plain file: neither the folder nor DEV.DAT can be made.
    std::ofstream(root_ + "/NANDFLASH") << "x";
    // Save cannot create the folder or the file and returns without a report, so the plain file
    // keeps its byte.
    SaveDeviceData(1);
    EXPECT_EQ(0, Loaded());
    std::ifstream in(root_ + "/NANDFLASH");
    EXPECT_EQ('x', in.get());
}
