// The launcher's end-to-end scenarios once under valgrind memcheck: every memory error and every
// definitely lost block fails. Slow, so it runs only with QUILLON_VALGRIND=1 (scripts/valgrind);
// the gateway peer and the tablet application run natively.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>

#include "COMMON/BM_TEXT/saying.h"
#include "tests/QUILLON/support_faults.h"

namespace {
// Everything is some twenty times slower under memcheck.
constexpr int kStepMs = 120000;
// ExpectCleanExit uses this value to tell memcheck's verdict apart from the launcher's own exit
// status, because valgrind is told to return it once it has counted any error.
constexpr int kValgrindErrorExit = 99;
constexpr char kValgrind[] = "/usr/bin/valgrind";

// Each test gets a fresh LauncherWorld. StartUnderValgrind sets log_ and ExpectCleanExit reads it,
// so a test must start the launcher through StartUnderValgrind before it calls ExpectCleanExit.
class ValgrindScenario : public ::testing::Test {
protected:
    void SetUp() override {
        const char* enabled = std::getenv("QUILLON_VALGRIND");
        // Only the exact value 1 enables these tests; an unset variable, 0 or any other text skips
        // them.
        if (enabled == nullptr || std::strcmp(enabled, "1") != 0) {
            GTEST_SKIP() << "set QUILLON_VALGRIND=1 to run the launcher under valgrind (scripts/valgrind)";
        }
        // This is checked before the world is asked whether it is ready, so a machine without
        // valgrind skips instead of failing.
        if (!FileExists(kValgrind)) {
            GTEST_SKIP() << "valgrind is not installed";
        }
        ASSERT_TRUE(world_.Ready());
    }

    // Starts the launcher under memcheck with `args`, its report going to a log file of the world.
    bool StartUnderValgrind(const std::vector<std::string>& args = {},
                            const std::vector<std::string>& env = {},
                            const std::string& program = QUILLON_BIN) {
        log_ = world_.Dir() + "/memcheck.log";
        // Definite leaks are both shown and counted as errors, so one definitely lost block alone
        // makes valgrind end with kValgrindErrorExit. Output from forked children is silenced, and
        // without --trace-children the programs the launcher executes run natively.
        std::vector<std::string> all = {"--tool=memcheck",
                                        "--error-exitcode=" + std::to_string(kValgrindErrorExit),
                                        "--leak-check=full",
                                        "--show-leak-kinds=definite",
                                        "--errors-for-leak-kinds=definite",
                                        "--track-origins=yes",
                                        "--child-silent-after-fork=yes",
                                        "--log-file=" + log_,
                                        program};
        // The launcher's own arguments follow its path, so valgrind passes them on instead of
        // reading them as options.
        all.insert(all.end(), args.begin(), args.end());
        return world_.StartLauncher(all, env, kValgrind);
    }

    // Waits for the launcher's own end (exit code 0 expected) and checks memcheck's verdict.
    void ExpectCleanExit() {
        // WaitExit gives no value when the launcher has not ended within kStepMs, so the status
        // cannot be inspected and the test stops here.
        auto status = world_.Launcher().WaitExit(kStepMs);
        ASSERT_TRUE(status) << "the launcher did not end\n" << world_.Transcript();
        // The report is read once, before the checks, so every failed expectation can print it.
        const std::string report = ReadFile(log_);
        EXPECT_TRUE(WIFEXITED(*status)) << report;
        // A memory error or a definite leak shows up as this code even when the launcher itself
        // would have ended with 0.
        EXPECT_NE(WEXITSTATUS(*status), kValgrindErrorExit) << report;
        EXPECT_EQ(WEXITSTATUS(*status), 0) << world_.Transcript();
        // Both summary lines are matched as memcheck prints them, so a log that is missing or cut
        // short fails too.
        EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report;
        EXPECT_NE(report.find("definitely lost: 0 bytes in 0 blocks"), std::string::npos) << report;
    }

    // Chooses menu command `id` as a user's tap would.
    void Choose(unsigned id) {
        // Counting lines first makes the wait below look only at output after this tap, not at an
        // earlier choice.
        const size_t from = world_.Launcher().LineCount();
        ASSERT_TRUE(world_.Control("MENU id " + std::to_string(id)));
        ASSERT_TRUE(world_.Control("TAP 100 100"));
        ASSERT_TRUE(world_.WaitPrefix("MENU CHOICE: ", kStepMs, from)) << world_.Transcript();
    }

    LauncherWorld world_;
    std::string log_;
};

TEST_F(ValgrindScenario, InstallRunUpdateInPiecesAndExitByTheMenuAreClean) {
    ASSERT_TRUE(world_.Publish("1.0.0.1"));
    ASSERT_TRUE(world_.StartGateway({"--name", "Kitchen Panel", "--pieces", "--piece-size", "65536"}));
    // Pieces of 65536 bytes split the first install. DEMO_APP_SECONDS=2 lets the application end
    // on its own, so the launcher restores its window.
    ASSERT_TRUE(StartUnderValgrind({"/NAME:Kitchen Panel"}, {"DEMO_APP_SECONDS=2"}));
    ASSERT_TRUE(world_.WaitSequence(
        {says::kConnected.text, says::kNoLocalVersion.text, says::kDownloadSuccess.text,
         says::kTorvixStarted.text, says::kHidingLauncher.text, says::kRestoringLauncher.text},
        kStepMs))
        << world_.Transcript();
    // Publishing a newer version while the launcher runs makes its next check find the wrong
    // version and load the update.
    ASSERT_TRUE(world_.Publish("2.0.0.0"));
    ASSERT_TRUE(world_.WaitSequence(
        {says::kWrongVersion.text, says::kDownloadSuccess.text, says::kUpdateLoaded.text,
         says::kOkToStart.text, says::kHidingLauncher.text, says::kRestoringLauncher.text},
        kStepMs))
        << world_.Transcript();
    // A second instance, dev mode on and off, monitor mode off, then "Exit".
    PeerProcess second;
    // The second instance must end by itself, while the first keeps running and reports its
    // startup defaults.
    ASSERT_TRUE(world_.StartSecondLauncher(second));
    ASSERT_TRUE(second.WaitExit(kStepMs));
    ASSERT_TRUE(world_.WaitStatus(says::kStartupDefaults.text, kStepMs)) << world_.Transcript();
    Choose(1129);
    Choose(1134);
    Choose(1134);
    Choose(1130);
    ASSERT_TRUE(world_.WaitSequence({says::kShuttingDown.text, "TRAY: delete"}, kStepMs))
        << world_.Transcript();
    ExpectCleanExit();
}

TEST_F(ValgrindScenario, BrokenRepliesLostGatewaysAndSigtermAreClean) {
    ASSERT_TRUE(world_.InstallLocal("1.0.0.1"));
    ASSERT_TRUE(world_.Publish("2.0.0.0"));
    // The garbage fault hits only download replies, so the version check still works and reports
    // the wrong version before the download fails.
    ASSERT_TRUE(world_.StartGateway({"--fault-on", "download", "--garbage", "4096"}));
    ASSERT_TRUE(StartUnderValgrind());
    ASSERT_TRUE(world_.WaitSequence({says::kWrongVersion.text, says::kDownloadError.text}, kStepMs))
        << world_.Transcript();
    world_.KillGateway();
    // This gateway aims the oversized header at the version reply, so the launcher gets no gateway
    // version.
    ASSERT_TRUE(world_.StartGateway({"--fault-on", "version", "--oversized-header"}));
    ASSERT_TRUE(world_.WaitStatus(says::kNoGatewayVersion.text, kStepMs)) << world_.Transcript();
    world_.KillGateway();
    // A total that changes between pieces must still end in a successful download and a loaded
    // update.
    ASSERT_TRUE(world_.StartGateway({"--pieces", "--piece-size", "65536", "--changing-total"}));
    ASSERT_TRUE(world_.WaitSequence({says::kDownloadSuccess.text, says::kUpdateLoaded.text}, kStepMs))
        << world_.Transcript();
    world_.KillGateway();
    // Pieces of 16384 bytes, with the connection closed after 100000 bytes, cut short the download
    // of the version published next, so loading that update fails.
    ASSERT_TRUE(world_.StartGateway({"--pieces", "--piece-size", "16384", "--close-after", "100000"}));
    ASSERT_TRUE(world_.Publish("3.0.0.0"));
    ASSERT_TRUE(world_.WaitStatus(says::kUpdateLoadError.text, kStepMs)) << world_.Transcript();
    world_.KillGateway();
    // Ended by SIGTERM while it is looking for a gateway.
    ASSERT_TRUE(world_.WaitStatus(says::kWaitingForPing.text, kStepMs)) << world_.Transcript();
    // SIGTERM goes out only after the launcher reports that it waits for a ping, so it ends from
    // that state.
    world_.Launcher().Signal(SIGTERM);
    ExpectCleanExit();
}
TEST_F(ValgrindScenario, HostileDefaultTxtAndDeviceDataFileAreClean) {
    // mkdir fails if the directory already exists, so the world's root must not hold one yet.
    ASSERT_EQ(mkdir((world_.Root() + "/NANDFLASH").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(world_.Root() + "/NANDFLASH/DEV.DAT", HostileBytes(100 * 1024)));
    const std::string text = std::string(100 * 1024, 'A');  // one line, no terminator
    const std::string copy = CopyLauncherTo(world_.Dir() + "/bin", &text);
    ASSERT_FALSE(copy.empty());
    ASSERT_TRUE(world_.StartGateway({"--gateway", std::string(27, 'A')}));
    ASSERT_TRUE(StartUnderValgrind({}, {}, copy));
    ASSERT_TRUE(world_.WaitStatus("Wrong System, Looking For: " + std::string(31, 'A'), kStepMs))
        << world_.Transcript();
    world_.Launcher().Signal(SIGTERM);
    ExpectCleanExit();
}

TEST_F(ValgrindScenario, AHugeCommandLineAndACrashingApplicationAreClean) {
    ASSERT_TRUE(world_.InstallLocal("1.0.0.1"));
    ASSERT_TRUE(world_.Publish("1.0.0.1"));
    ASSERT_TRUE(world_.StartGateway({"--name", "Hall"}));
    // 100 KB of other words before the switch.
    ASSERT_TRUE(
        StartUnderValgrind({"\x01\xff" + std::string(100 * 1024, 'B'), "/NAME:Hall"}, {"DEMO_APP_CRASH=1"}));
    // Five OK-to-start statuses mean the crashing application was started repeatedly. Each start's
    // line must list only /NAME:Hall, so the 100 KB word with its control bytes is not passed on.
    ASSERT_TRUE(WaitStatusCount(world_, says::kOkToStart.text, 5, kStepMs)) << world_.Transcript();
    EXPECT_GE(world_.Launcher().CountLines("demo-app 1.0.0.1 started args: [/NAME:Hall]"), 4u)
        << world_.Transcript();
    world_.Launcher().Signal(SIGTERM);
    ExpectCleanExit();
}
}  // namespace
