// The device under stress: a full device root during a download and during a roll back, a tablet
// crashes at every start, a launcher killed outright and started again, and what another user of
// the device root's group plants there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "COMMON/BM_TEXT/saying.h"
#include "QUILLON/release/releasefiles.h"
#include "tests/QUILLON/support_faults.h"

namespace {
constexpr int kStepMs = 10000;
const std::string kExe = "TORVIX.EXE";

// A device root on a tmpfs of `bytes`, or a skip with the reason (a failure in CI, where the
// tests run as root).
#define MOUNT_SMALL_ROOT(mountName, world, bytes)                                                  \
    TmpfsMount mountName((world).Root(), (bytes));                                                 \
    if (!mountName.Mounted()) {                                                                    \
        if (std::getenv("CI") != nullptr) {                                                        \
            FAIL() << "needs a tmpfs of its own: " << mountName.Error();                           \
        }                                                                                          \
        GTEST_SKIP() << "needs a tmpfs of its own (root or CAP_SYS_ADMIN): " << mountName.Error(); \
    }

// Fills the small root with a file "filler" so that exactly `pages` pages stay free.
bool FillLeaving(const TmpfsMount& small, const std::string& root, unsigned long long pages) {
    const std::string filler = root + "/filler";
    unlink(filler.c_str());
    const unsigned long long room = small.FreeBytes();
    if (room < pages * 4096) {
        return false;
    }
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const auto size = static_cast<off_t>(room - pages * 4096);
    const bool ok = fd >= 0 && (size == 0 || posix_fallocate(fd, 0, size) == 0);
    close(fd);
    return ok;
}

TEST(FullDeviceRoot, ADownloadThatDoesNotFitKeepsTheOldExecutableAndSucceedsOnceThereIsRoom) {
    LauncherWorld world;
    ASSERT_TRUE(world.Ready());
    MOUNT_SMALL_ROOT(small, world, 2 * 1024 * 1024);
    ASSERT_TRUE(world.InstallLocal("1.0.0.1"));
    const std::string before = ReadFile(world.Root() + "/" + kExe);
    // Leaves about 100 KB: a fraction of the new executable.
    const unsigned long long room = small.FreeBytes();
    ASSERT_GT(room, 200000u);
    ASSERT_TRUE(WriteFile(world.Root() + "/filler", std::string(room - 100000, 'x')));
    const unsigned long long freeBefore = small.FreeBytes();
    ASSERT_TRUE(world.Publish("2.0.0.0"));
    ASSERT_TRUE(world.StartGateway());
    ASSERT_TRUE(world.StartLauncher());

    ASSERT_TRUE(
        world.WaitSequence({says::kWrongVersion.text, says::kDownloadError.text, says::kUpdateLoadError.text,
                            says::kWrongVersion.text, says::kDownloadError.text},
                           kStepMs))
        << world.Transcript();
    EXPECT_EQ(world.CountStatus(says::kDownloadSuccess.text), 0u);
    EXPECT_EQ(ReadFile(world.Root() + "/" + kExe), before);
    EXPECT_EQ(small.FreeBytes(), freeBefore) << "a partial file is left behind";

    // The third failed try in a row: the installed version runs meanwhile, and the line, the
    // gateway and --status say why.
    size_t at = 0;
    const auto started = world.WaitPrefix("Update to 2.0.0.0 failed 3 times (", 3 * kStepMs, 0, &at);
    ASSERT_TRUE(started) << world.Transcript();
    EXPECT_NE(started->find(".download: No space left on device): starting the installed version 1.0.0.1"),
              std::string::npos)
        << *started;
    EXPECT_EQ(world.CountStatus(says::kUpdateLoadError.text), 3u) << world.Transcript();
    EXPECT_TRUE(world.WaitSequence({says::kHidingLauncher.text}, kStepMs, at)) << world.Transcript();
    EXPECT_TRUE(
        world.Gateway().WaitForLine("EVENT_REPORT \"Update to 2.0.0.0 pending: failed 3 times (", 2000))
        << world.Gateway().Transcript();
    const LauncherWorld::StatusAnswer text = world.AskStatus(false);
    EXPECT_NE(text.out.find("Update:            update to 2.0.0.0 pending since "), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("No space left on device)\n"), std::string::npos) << text.out;
    EXPECT_NE(world.AskStatus(true).out.find(R"("update_pending":"2.0.0.0","update_pending_since":")"),
              std::string::npos);
    EXPECT_EQ(world.TabletPids().size(), 1u);

    // Room again: once the application ends, the next pass installs and starts the new version.
    ASSERT_EQ(unlink((world.Root() + "/filler").c_str()), 0);
    const size_t from = world.Launcher().LineCount();
    world.StopTabletApps();
    ASSERT_TRUE(world.WaitSequence(
        {says::kDownloadSuccess.text, says::kUpdateLoaded.text, says::kOkToStart.text}, kStepMs, from))
        << world.Transcript();
    ASSERT_TRUE(world.WaitTabletCount(1, 3000));
    world.StopTabletApps();
    world.Launcher().Stop();
    EXPECT_EQ(ReadFile(world.Root() + "/" + kExe), ReadFile(world.ServedFile()));
    EXPECT_EQ(NamesIn(world.Root()), LauncherWorld::UpdatedRootNames());
}

TEST(FullDeviceRoot, AFailedTrialIsStillRolledBackAndItsRefusalWrittenOnceThereIsRoom) {
    LauncherWorld world;
    ASSERT_TRUE(world.Ready());
    MOUNT_SMALL_ROOT(small, world, 16 * 1024 * 1024);
    ASSERT_TRUE(world.InstallLocal("1.0.0.1"));
    const std::string v1 = ReadFile(world.Root() + "/" + kExe);
    ASSERT_TRUE(world.Publish("2.0.0.7"));
    // Room for the download and its trial record, no more: the count and the refusal find none.
    ASSERT_TRUE(FillLeaving(small, world.Root(), (ReadFile(world.ServedFile()).size() + 4095) / 4096 + 1));
    ASSERT_TRUE(world.StartGateway());
    ASSERT_TRUE(world.StartLauncher({}, {"DEMO_APP_CRASH_VERSION=2.0.0.7"}));
    ASSERT_TRUE(
        world.WaitSequence({says::kWrongVersion.text, says::kDownloadSuccess.text, says::kUpdateLoaded.text,
                            "Torvix 2.0.0.7 ended 3 times within 10 s: back to 1.0.0.1",
                            "Not taking Torvix 2.0.0.7 again (rolled back: ended 3 times within 10 s): "
                            "keeping 1.0.0.1",
                            says::kOkToStart.text, says::kHidingLauncher.text},
                           kStepMs))
        << world.Transcript();
    EXPECT_EQ(ReadFile(world.Root() + "/" + kExe), v1);
    EXPECT_EQ(world.CountStatus("Torvix 2.0.0.7 ended 3 times within 10 s: back to 1.0.0.1"), 1u);
    // Held in memory, then written in the room the roll back made.
    EXPECT_NE(world.Transcript().find("is held in memory until it can be written"), std::string::npos)
        << world.Transcript();
    EXPECT_TRUE(world.WaitPrefix("quillon: the refusal of Torvix 2.0.0.7 is written", kStepMs))
        << world.Transcript();
    EXPECT_TRUE(ParseRefused(ReadFile(world.Root() + "/" + kExe + ".refused"), nullptr));
    EXPECT_EQ(world.TabletPids().size(), 1u);
}

TEST(FullDeviceRoot, AFirstInstallThatDoesNotFitLeavesNoExecutableAndStartsNothing) {
    LauncherWorld world;
    ASSERT_TRUE(world.Ready());
    ASSERT_TRUE(world.Publish("1.0.0.1"));
    // Half the application's size, whatever the build made of it.
    struct stat served {};
    ASSERT_EQ(stat(world.ServedFile().c_str(), &served), 0);
    const size_t room = std::max<size_t>(64 * 1024, static_cast<size_t>(served.st_size) / 2 & ~size_t{4095});
    MOUNT_SMALL_ROOT(small, world, room);
    const unsigned long long freeBefore = small.FreeBytes();
    ASSERT_TRUE(world.StartGateway());
    ASSERT_TRUE(world.StartLauncher());
    ASSERT_TRUE(world.WaitSequence(
        {says::kNoLocalVersion.text, says::kDownloadError.text, says::kCannotLoadTorvix.text,
         says::kTorvixMissing.text, says::kDownloadError.text, says::kCannotLoadMissingTorvix.text},
        kStepMs))
        << world.Transcript();
    world.Launcher().Stop();
    EXPECT_EQ(world.CountStatus(says::kStartingTorvix.text), 0u);
    EXPECT_EQ(world.CountStatus(says::kOkToStart.text), 0u);
    EXPECT_EQ(NamesIn(world.Root()), std::vector<std::string>{});
    EXPECT_EQ(small.FreeBytes(), freeBefore);
}

TEST(CrashingApplication, TwentyCrashesInARowAreEachRestartedWithTheLauncherStillSane) {
    constexpr size_t kCrashes = 20;
    LauncherWorld world;
    ASSERT_TRUE(world.Ready());
    ASSERT_TRUE(world.Serving("1.0.0.1", "1.0.0.1"));
    ASSERT_TRUE(world.StartLauncher({}, {"DEMO_APP_CRASH=1"}));
    const pid_t launcher = world.Launcher().Pid();

    ASSERT_TRUE(WaitStatusCount(world, says::kOkToStart.text, 3, kStepMs)) << world.Transcript();
    const int fdsEarly = OpenFdCount(launcher);
    ASSERT_TRUE(WaitStatusCount(world, says::kOkToStart.text, kCrashes, 60000)) << world.Transcript();
    // Each start is one real start that ended at once.
    ASSERT_TRUE(WaitStatusCount(world, says::kConnected.text, kCrashes + 1, kStepMs)) << world.Transcript();
    EXPECT_GE(world.Launcher().CountLines("demo-app 1.0.0.1 started"), kCrashes);
    EXPECT_TRUE(world.Launcher().Running());
    EXPECT_LE(OpenFdCount(launcher), fdsEarly + 2) << "descriptors grow with every restart";
    EXPECT_TRUE(WaitUntil([&] { return ZombieChildren(launcher).empty(); }, 1000, 20))
        << "crashed applications are never reaped";
    // One connection at a time: every earlier one was closed before the next was made.
    EXPECT_LE(world.Gateway().CountLines("ACCEPT "), world.Gateway().CountLines("DISCONNECT ") + 1)
        << world.Gateway().Transcript();

    // The window still answers a tap with its menu, and shows.
    const size_t from = world.Launcher().LineCount();
    ASSERT_TRUE(world.Control("MENU none"));
    ASSERT_TRUE(world.Control("TAP 100 100"));
    EXPECT_TRUE(world.WaitPrefix("MENU: ", kStepMs, from)) << world.Transcript();
    EXPECT_EQ(world.CountStatus("WINDOW: hide \"ZenoLauncher: Tap Below for Options\""),
              world.CountStatus("WINDOW: show \"ZenoLauncher: Tap Below for Options\"") - 1);
}

TEST(CrashingApplication, ThreeQuickEndsInARowPauseTheNextStartLongerEachTime) {
    LauncherWorld world;
    ASSERT_TRUE(world.Ready());
    ASSERT_TRUE(world.Serving("1.0.0.1", "1.0.0.1"));
    ASSERT_TRUE(world.StartLauncher({}, {"DEMO_APP_CRASH=1", "QUILLON_BACKOFF_MS=1000"}));
    auto third = world.WaitSequence(
        {"Torvix exited with code 70 after 0 s", "Torvix exited with code 70 after 0 s",
         "Torvix exited with code 70 after 0 s", "Torvix ended after 0 s, 3 times: next start in 1 s"},
        kStepMs);
    ASSERT_TRUE(third) << world.Transcript();
    Stopwatch paused;
    size_t next = 0;
    ASSERT_TRUE(world.WaitStatus(says::kOkToStart.text, kStepMs, *third + 1)) << world.Transcript();
    EXPECT_GE(paused.ElapsedMs(), 800);
    ASSERT_TRUE(
        world.WaitPrefix("Torvix ended after 0 s, 4 times: next start in 2 s", kStepMs, *third + 1, &next))
        << world.Transcript();
    EXPECT_EQ(world.Launcher().CountLines("demo-app 1.0.0.1 started"), 4u);
    EXPECT_TRUE(ZombieChildren(world.Launcher().Pid()).empty());
}

TEST(LostRuntimeFolder, IsSaidOnceAndTheApplicationCountsAsNotRunning) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can give the runtime folder to another user; skipped";
    }
    LauncherWorld world;
    ASSERT_TRUE(world.Ready());
    ASSERT_TRUE(world.InstallLocal("1.0.0.1"));
    ASSERT_TRUE(world.StartLauncher());
    ASSERT_TRUE(world.WaitStatus(says::kRestoringLauncher.text, kStepMs)) << world.Transcript();
    ASSERT_EQ(chown(world.RuntimeDir().c_str(), 4321, 4321), 0);
    const std::string said =
        "quillon: runtime folder unusable (" + world.RuntimeDir() + ": owned by uid 4321";
    EXPECT_TRUE(world.WaitPrefix(said, kStepMs)) << world.Transcript();
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    EXPECT_EQ(world.Launcher().CountLines(said), 1u) << world.Transcript();
    EXPECT_EQ(world.CountStatus(says::kHidingLauncher.text), 0u) << world.Transcript();
    EXPECT_TRUE(world.Launcher().Running());
    ASSERT_EQ(chown(world.RuntimeDir().c_str(), 0, 0), 0);
}

// Every status line repaints the window; a repaint must not keep its off-screen bitmap. Under
// AddressSanitizer freed blocks stay resident in its quarantine, so the figure means nothing there.
TEST(LongSearch, MemoryStaysFlatWhileStatusLinesKeepComing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "resident memory is not a measure under AddressSanitizer";
#endif
    LauncherWorld world;
    ASSERT_TRUE(world.Ready());
    ASSERT_TRUE(world.StartLauncher());
    // No gateway: a "Waiting for ping response." line on every discovery attempt, about 16 a
    // second (standard error shows the first and then counts them).
    ASSERT_TRUE(world.WaitStatus(says::kWaitingForPing.text, kStepMs)) << world.Transcript();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long before = ProcStatusField(world.Launcher().Pid(), "VmRSS");
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
    }
    const long after = ProcStatusField(world.Launcher().Pid(), "VmRSS");
    ASSERT_GT(before, 0);
    EXPECT_LT(after - before, 4096) << "kB gained over about 40 status lines";
    // Standard error holds the first line of the run and no repeat of it.
    EXPECT_EQ(world.CountStatus(says::kWaitingForPing.text), 1u) << world.Transcript();
}

TEST(KilledLauncher, AStartAfterSigkillIsTheFirstInstanceAndInstalls) {
    LauncherWorld world;
    ASSERT_TRUE(world.Ready());
    ASSERT_TRUE(world.StartLauncher());
    ASSERT_TRUE(world.WaitStatus(says::kRestoringLauncher.text, kStepMs)) << world.Transcript();
    ASSERT_FALSE(world.LockIsFree("QuillonMutex"));
    world.Launcher().Signal(SIGKILL);
    ASSERT_TRUE(world.Launcher().WaitExit(kStepMs));

    ASSERT_TRUE(world.Publish("1.0.0.1"));
    ASSERT_TRUE(world.StartGateway());
    ASSERT_TRUE(world.StartLauncher());
    ASSERT_TRUE(world.WaitSequence({says::kLauncherStartup.text, says::kConnected.text,
                                    says::kDownloadSuccess.text, says::kTorvixStarted.text},
                                   kStepMs))
        << world.Transcript();
    EXPECT_TRUE(world.Launcher().Running());
    EXPECT_FALSE(world.LockIsFree("QuillonMutex"));
    // A second instance still finds the restarted window.
    PeerProcess second;
    ASSERT_TRUE(world.StartSecondLauncher(second));
    auto status = second.WaitExit(kStepMs);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_TRUE(world.WaitStatus(says::kStartupDefaults.text, kStepMs)) << world.Transcript();
}

TEST(KilledLauncher, ARestartWhileTheApplicationRunsHidesAndTakesOverWhenItEnds) {
    LauncherWorld world;
    ASSERT_TRUE(world.Ready());
    ASSERT_TRUE(world.Serving("1.0.0.1", "1.0.0.1"));
    ASSERT_TRUE(world.StartLauncher({}, {"DEMO_APP_SECONDS=3"}));
    ASSERT_TRUE(world.WaitStatus(says::kHidingLauncher.text, kStepMs)) << world.Transcript();
    ASSERT_EQ(world.TabletPids().size(), 1u);
    const pid_t app = world.TabletPids().front();
    world.Launcher().Signal(SIGKILL);
    ASSERT_TRUE(world.Launcher().WaitExit(kStepMs));
    // The application lives on in its own session.
    EXPECT_EQ(world.TabletPids(), std::vector<pid_t>{app});

    ASSERT_TRUE(world.StartLauncher({}, {"DEMO_APP_SECONDS=60"}));
    ASSERT_TRUE(
        world.WaitSequence({says::kLauncherStartup.text, says::kHidingLauncher.text,
                            says::kRestoringLauncher.text, says::kConnected.text, says::kOkToStart.text},
                           kStepMs))
        << world.Transcript();
    // The old application lets go of its mutex a moment before it is gone: wait for the new one
    // alone rather than for any one.
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::vector<pid_t> pids = world.TabletPids();
            return pids.size() == 1 && pids.front() != app;
        },
        3000, 20))
        << world.Transcript();
}
// Another member of the device root's group plants something before the launcher starts, under
// the units' umask 0002; the launcher installs and starts the gateway's version all the same,
// follows nothing and writes nothing outside the root, and the installed file is 0755.
struct Planted {
    const char* name;
    const char* at;          // under the device root
    const char* kind;        // "fifo" or "link" (to a file outside the root, or to its folder)
    const char* stderrLine;  // said by the launcher ("" : nothing); "<root>" stands for the root
};

class PlantedInTheRoot : public ::testing::TestWithParam<Planted> {};

TEST_P(PlantedInTheRoot, RedirectsNothingAndTheGatewaysVersionRuns) {
    const Planted& c = GetParam();
    LauncherWorld world;
    ASSERT_TRUE(world.Ready());
    const std::string outside = world.Dir() + "/outside";
    const std::string at = world.Root() + "/" + c.at;
    ASSERT_TRUE(WriteFile(outside, std::string(4, '\1')));
    if (std::string(c.at).find('/') != std::string::npos) {
        // Dev mode on in a settings folder outside the root.
        const std::string folder = world.Dir() + "/folder";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_TRUE(WriteFile(folder + "/DEV.DAT", std::string("\1\0\0\0", 4)));
        ASSERT_EQ(symlink(folder.c_str(), at.substr(0, at.rfind('/')).c_str()), 0);
    } else if (std::string(c.kind) == "fifo") {
        ASSERT_EQ(mkfifo(at.c_str(), 0666), 0);
    } else {
        ASSERT_EQ(symlink(outside.c_str(), at.c_str()), 0);
    }
    ASSERT_TRUE(world.Publish("1.0.0.1"));
    ASSERT_TRUE(world.StartGateway());
    const mode_t saved = umask(0002);
    const bool started = world.StartLauncher();
    umask(saved);
    ASSERT_TRUE(started);
    ASSERT_TRUE(world.WaitSequence({says::kDownloadSuccess.text, says::kTorvixStarted.text}, kStepMs))
        << world.Transcript();
    if (*c.stderrLine != '\0') {
        std::string line = c.stderrLine;
        line.replace(line.find("<root>"), 6, world.Root());
        EXPECT_TRUE(world.WaitStatus(line, 1000)) << world.Transcript();
    }
    ASSERT_TRUE(world.WaitTabletCount(1, 3000));
    world.StopTabletApps();
    world.Launcher().Stop();
    EXPECT_EQ(ReadFile(outside), std::string(4, '\1'));
    EXPECT_EQ(ReadFile(world.Root() + "/" + kExe), ReadFile(world.ServedFile()));
    struct stat installed {};
    ASSERT_EQ(lstat((world.Root() + "/" + kExe).c_str(), &installed), 0);
    EXPECT_EQ(installed.st_mode & 07777, 0755u);
}

INSTANTIATE_TEST_SUITE_P(
    Group, PlantedInTheRoot,
    ::testing::Values(Planted{"AFifoAtTheExecutable", "TORVIX.EXE", "fifo",
                              "TORVIX.EXE counts as missing (<root>/TORVIX.EXE: not a regular file)"},
                      Planted{"ALinkAtTheDownload", "TORVIX.EXE.download", "link", ""},
                      // The settings file behind a link would turn dev mode on: the viewer would be loaded.
                      Planted{"ALinkAtTheSettingsFolder", "NANDFLASH/DEV.DAT", "link", ""}),
    [](const ::testing::TestParamInfo<Planted>& p) { return std::string(p.param.name); });
}  // namespace
