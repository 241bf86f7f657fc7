// Hostile local input to the real launcher: "DEFAULT.TXT", the device data file and the command
// line holding binary bytes, 100 KB lines without a terminator, or a FIFO that nobody writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "COMMON/BM_TEXT/saying.h"
#include "tests/QUILLON/support_faults.h"

namespace {
constexpr int kStepMs = 10000;
constexpr size_t kLongLine = 100 * 1024;
// The gateway client keeps this many bytes of the device name.
constexpr size_t kNameBytes = 31;
const std::string kByteName = "Ha\x01\x7f\x80\xffll";

// The arguments the one tablet application was started with, after the program name.
std::vector<std::string> AppArguments(LauncherWorld& world) {
    // Waits up to 3000 ms for exactly one tablet application; any other count yields a marker
    // value that cannot equal an expected argument list, so the caller's comparison fails instead
    // of reading the wrong process.
    EXPECT_TRUE(world.WaitTabletCount(1, 3000));
    const std::vector<pid_t> pids = world.TabletPids();
    if (pids.size() != 1) {
        return {"<no application>"};
    }
    std::vector<std::string> argv = CommandLineOf(pids.front());
    // Drops the program name, so an empty result means the application was started with no
    // arguments at all.
    argv.erase(argv.begin());
    return argv;
}

// The launcher took a name it cannot find among the gateways: it keeps looking, and says for what.
void ExpectStillLookingFor(LauncherWorld& world, const std::string& name) {
    // Three repeats of the status show the launcher keeps retrying rather than giving up after one
    // look.
    EXPECT_TRUE(WaitStatusCount(world, "Wrong System, Looking For: " + name, 3, kStepMs))
        << world.Transcript();
    EXPECT_TRUE(world.Launcher().Running());
    // No ACCEPT line on the gateway means no connection was ever accepted under the wrong name.
    EXPECT_EQ(world.Gateway().CountLines("ACCEPT "), 0u);
}

class HostileDefaultTxt : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(world_.Ready());
        ASSERT_TRUE(world_.Publish("1.0.0.1"));
    }
    bool Start(const std::string& text, const std::vector<std::string>& gatewayArgs = {}) {
        // Copies the launcher into bin with the given text as its default file beside it; an empty
        // path means the copy failed, and the gateway and launcher are not started then.
        const std::string copy = CopyLauncherTo(world_.Dir() + "/bin", &text);
        return !copy.empty() && world_.StartGateway(gatewayArgs) && world_.StartLauncher({}, {}, copy);
    }
    LauncherWorld world_;
};

TEST_F(HostileDefaultTxt, BinaryBytesInTheFirstLineAreTheNameByteForByte) {
    ASSERT_TRUE(
        Start(kByteName + "\r\n" + HostileBytes(4096), {"--gateway", "Other", "--gateway", kByteName}));
    ASSERT_TRUE(world_.WaitSequence({says::kConnected.text, says::kTorvixStarted.text}, kStepMs))
        << world_.Transcript();
    EXPECT_EQ(AppArguments(world_), std::vector<std::string>{"/NAME:" + kByteName});
}

TEST_F(HostileDefaultTxt, AHundredKilobyteLineWithoutTerminatorIsCutToTheNameLimit) {
    // The 100 KB name is cut to kNameBytes (31) letters, while the gateway offers 27, so the names
    // never match and the launcher keeps looking with the 31-letter name.
    ASSERT_TRUE(Start(std::string(kLongLine, 'A'), {"--gateway", std::string(27, 'A')}));
    ExpectStillLookingFor(world_, std::string(kNameBytes, 'A'));
}

TEST_F(HostileDefaultTxt, ABinaryFileStartingWithZeroGivesNoNameSoAnyGatewayIsTaken) {
    // HostileBytes begins with a zero byte, and a NUL ends the name, so the name read is empty.
    ASSERT_TRUE(Start(HostileBytes(kLongLine), {"--gateway", "First", "--gateway", "Second"}));
    // Any name at all would match neither gateway: connecting shows that the name is empty.
    ASSERT_TRUE(world_.WaitSequence({says::kConnected.text, says::kTorvixStarted.text}, kStepMs))
        << world_.Transcript();
    // An empty name passes no /NAME: argument to the application.
    EXPECT_EQ(AppArguments(world_), std::vector<std::string>{});
}

TEST_F(HostileDefaultTxt, AFifoNobodyWritesDoesNotHoldUpStartUp) {
    const std::string copy = CopyLauncherTo(world_.Dir() + "/bin", nullptr);
    ASSERT_FALSE(copy.empty());
    // A FIFO with no writer would block a plain open forever; start-up must still reach the
    // launcher's first status line.
    ASSERT_EQ(mkfifo((world_.Dir() + "/bin/DEFAULT.TXT").c_str(), 0644), 0);
    ASSERT_TRUE(world_.StartGateway());
    ASSERT_TRUE(world_.StartLauncher({}, {}, copy));
    ASSERT_TRUE(world_.WaitSequence(
        {says::kLauncherStartup.text, says::kConnected.text, says::kTorvixStarted.text}, kStepMs))
        << world_.Transcript();
    EXPECT_EQ(AppArguments(world_), std::vector<std::string>{});
}

TEST(HostileCommandLine, AHundredKilobyteNameIsCutToTheNameLimit) {
    LauncherWorld world;
    ASSERT_TRUE(world.Ready());
    ASSERT_TRUE(world.Publish("1.0.0.1"));
    ASSERT_TRUE(world.StartGateway({"--gateway", std::string(27, 'B')}));
    // The same 31-byte cut applies to a name given on the command line, here traced as 102400
    // letters down to 31 against a 27-letter gateway.
    ASSERT_TRUE(world.StartLauncher({"/NAME:" + std::string(kLongLine, 'B')}));
    ExpectStillLookingFor(world, std::string(kNameBytes, 'B'));
}

TEST(HostileCommandLine, BinaryBytesAroundTheSwitchReachTheApplicationUnchanged) {
    LauncherWorld world;
    ASSERT_TRUE(world.Ready());
    ASSERT_TRUE(world.Publish("1.0.0.1"));
    ASSERT_TRUE(world.StartGateway({"--gateway", kByteName}));
    ASSERT_TRUE(
        world.StartLauncher({"\x01\xfe/name:", HostileBytes(300).substr(1, 9), "/NAME:" + kByteName}));
    ASSERT_TRUE(world.WaitSequence({says::kConnected.text, says::kTorvixStarted.text}, kStepMs))
        << world.Transcript();
    EXPECT_EQ(AppArguments(world), std::vector<std::string>{"/NAME:" + kByteName});
}

TEST(HostileCommandLine, AThousandLongArgumentsWithoutTheSwitchGiveNoName) {
    LauncherWorld world;
    ASSERT_TRUE(world.Ready());
    ASSERT_TRUE(world.Publish("1.0.0.1"));
    ASSERT_TRUE(world.StartGateway());
    std::vector<std::string> args;
    for (int i = 0; i < 1000; ++i) {
        // Each argument ends in /NAME without the colon, so the switch never appears even across
        // some 105 KB of command line.
        args.push_back(std::string(100, static_cast<char>('a' + i % 26)) + "/NAME");
    }
    ASSERT_TRUE(world.StartLauncher(args));
    ASSERT_TRUE(world.WaitSequence({says::kConnected.text, says::kTorvixStarted.text}, kStepMs))
        << world.Transcript();
    EXPECT_EQ(AppArguments(world), std::vector<std::string>{});
}

class HostileDeviceData : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(world_.Ready());
        ASSERT_TRUE(world_.Publish("1.0.0.1"));
        // DEV.DAT lives in this folder; the folder exists but the file is left to each test.
        ASSERT_EQ(mkdir((world_.Root() + "/NANDFLASH").c_str(), 0755), 0);
    }
    std::string DevDat() const { return world_.Root() + "/NANDFLASH/DEV.DAT"; }
    // Starts the gateway and the launcher; the dev= flag of the first download request.
    std::string DevFlagOfFirstDownload() {
        if (!world_.StartGateway() || !world_.StartLauncher()) {
            return "<not started>";
        }
        auto request = world_.Gateway().WaitForLine("DOWNLOAD_REQUEST", kStepMs);
        if (!request) {
            return "<no request>\n" + world_.Transcript();
        }
        // The rest of the request line from dev= onward, so an exact match also proves dev= is the
        // line's last field.
        return request->substr(request->find("dev="));
    }
    LauncherWorld world_;
};

TEST_F(HostileDeviceData, AHundredKilobytesOfNoiseReadAsOnByTheFirstFourAndStayUntouched) {
    // Only the first four bytes are read as the flag; these are non-zero, so the device runs in
    // dev mode.
    const std::string noise = HostileBytes(kLongLine);  // 00 01 02 03 ...: non-zero
    ASSERT_TRUE(WriteFile(DevDat(), noise));
    EXPECT_EQ(DevFlagOfFirstDownload(), "dev=1");
    ASSERT_TRUE(world_.WaitStatus(says::kTorvixStarted.text, kStepMs)) << world_.Transcript();
    // In dev mode the download is ZVIEWER.EXE, not TORVIX.EXE.
    EXPECT_TRUE(FileExists(world_.Root() + "/ZVIEWER.EXE"));
    EXPECT_FALSE(FileExists(world_.Root() + "/TORVIX.EXE"));
    world_.Launcher().Stop();
    // The launcher reads the file but never rewrites it: all 100 KB come back unchanged.
    EXPECT_EQ(ReadFile(DevDat()), noise);
}

TEST_F(HostileDeviceData, AShortFileOrAFolderReadsAsOff) {
    // Three bytes are fewer than the four the flag needs, so even 0xFF bytes read as off.
    ASSERT_TRUE(WriteFile(DevDat(), std::string("\xff\xff\xff", 3)));
    EXPECT_EQ(DevFlagOfFirstDownload(), "dev=0");
    // A stop now would end the download unfinished: let it finish first.
    ASSERT_TRUE(world_.WaitStatus(says::kTorvixLoaded.text, kStepMs)) << world_.Transcript();
    // Everything is stopped, and DEV.DAT and the downloaded TORVIX.EXE are removed, so the next
    // start downloads again and sends a fresh first request.
    world_.Launcher().Stop();
    world_.KillGateway();
    world_.StopTabletApps();
    ASSERT_EQ(unlink(DevDat().c_str()), 0);
    ASSERT_EQ(unlink((world_.Root() + "/TORVIX.EXE").c_str()), 0);
    // A folder at the data file's path cannot be read as a file and must also read as off.
    ASSERT_EQ(mkdir(DevDat().c_str(), 0755), 0);
    EXPECT_EQ(DevFlagOfFirstDownload(), "dev=0");
}

TEST_F(HostileDeviceData, AFifoNobodyWritesReadsAsOffAndDoesNotHoldUpStartUp) {
    // A FIFO with no writer would block a plain read; the flag must still come out off and
    // start-up must finish.
    ASSERT_EQ(mkfifo(DevDat().c_str(), 0644), 0);
    EXPECT_EQ(DevFlagOfFirstDownload(), "dev=0");
    EXPECT_TRUE(world_.WaitStatus(says::kTorvixStarted.text, kStepMs)) << world_.Transcript();
}
}  // namespace
