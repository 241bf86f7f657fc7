// Start-up of the real launcher: --help and --version, the refusal to run from a network location,
// the identity from "DEFAULT.TXT" and RUNTIMEOEMREV, and a gateway that vanishes and comes back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "COMMON/BM_TEXT/saying.h"
#include "QUILLON/usage.h"
#include "tests/QUILLON/support_faults.h"
#include "tests/support/files.h"
#include "tests/support/proc_info.h"

namespace {
// Upper bound in milliseconds for each wait on a launcher or gateway line in this file (10 s per
// step).
constexpr int kStepMs = 10000;

// One gateway runs throughout, so any discovery ping from either run would show up in its
// transcript; it is counted once, after both options have run.
TEST(LauncherStartup, HelpAndVersionPrintAndStartNothing) {
    LauncherWorld world;
    ASSERT_TRUE(world.Ready());
    ASSERT_TRUE(world.StartGateway());
    // Each option's expected start of output and the words that must appear somewhere in that
    // output.
    struct Case {
        const char* option;
        const char* firstLine;
        std::vector<const char*> mentions;
    };
    const Case cases[] = {
        {"--help",
         "Usage: quillon [/NAME:<device name>]",
         {"QUILLON_ROOT", "QUILLON_RUNTIME_DIR", "QUILLON_DISCOVERY", "QUILLON_UI", "QUILLON_SCREEN",
          "RUNTIMEOEMREV", "QUILLON_TRUSTED_KEYS", "QUILLON_ALLOW_OLDER", "QUILLON_ROLLBACK",
          "TORVIX.EXE.previous", "TORVIX.EXE.trial", "TORVIX.EXE.refused", "TORVIX.EXE.refused-download",
          "DEFAULT.TXT", "Exit status:"}},
        {"--version", "quillon 6.9 Build 114.0 Rel", {}}};
    // The same world serves both options, so the lock-file check runs after each one to show that
    // neither left the single-instance mutex behind.
    for (const Case& c : cases) {
        // What follows the option does not matter.
        ASSERT_TRUE(world.StartLauncher({c.option, "/NAME:Hall"}));
        // An empty result means the launcher did not exit within 5 s, and the assertion stops the
        // test there.
        auto status = world.Launcher().WaitExit(5000);
        ASSERT_TRUE(status) << c.option;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << c.option;
        ASSERT_TRUE(world.WaitStatus(c.firstLine, 1000)) << world.Transcript();
        const std::string text = world.Transcript();
        // rfind with position 0 only matches at the very start, so the expected line must be the
        // first thing the launcher printed.
        EXPECT_EQ(text.rfind(c.firstLine, 0), 0u) << text;
        for (const char* mention : c.mentions) {
            EXPECT_NE(text.find(mention), std::string::npos) << mention;
        }
        // No lock, no window, no ping.
        EXPECT_EQ(text.find("WINDOW: "), std::string::npos) << text;
        // The mutex file is missing only if the launcher returned before taking its
        // single-instance lock.
        EXPECT_FALSE(FileExists(world.RuntimeDir() + "/QuillonMutex")) << c.option;
    }
    EXPECT_EQ(world.Gateway().CountLines("PING "), 0u) << world.Gateway().Transcript();

    // Only the exact first argument is an option: anything else is left to the ordinary start.
    for (std::vector<const char*> argv : {std::vector<const char*>{"quillon"},
                                          {"quillon", "--HELP"},
                                          {"quillon", "--version=1"},
                                          {"quillon", "-h"},
                                          {"quillon", "/NAME:--help"},
                                          {"quillon", "/NAME:x", "--version"}}) {
        // HandleInfoOption is called directly, with a temporary file as its output. For each argv
        // it must return false and write nothing, and ftell at 0 proves no byte was written. The
        // argv cases are: no argument, wrong case, a suffix, a short form, the option inside a
        // /NAME value, and the option not first.
        FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        EXPECT_FALSE(HandleInfoOption(static_cast<int>(argv.size()), argv.data(), out)) << argv.back();
        EXPECT_EQ(std::ftell(out), 0L) << argv.back();
        std::fclose(out);
    }
}

// Each case sets only environment variables. The launcher must exit with status 2, print exactly
// one line starting with the expected text, and take no lock; the gateway must never be pinged.
TEST(LauncherStartup, ConfigurationErrorsEndItWithStatusTwoBeforeAnyWindowOrPing) {
    LauncherWorld world;
    ASSERT_TRUE(world.Ready());
    ASSERT_TRUE(world.StartGateway());
    const std::string file = world.Dir() + "/plain-file";
    ASSERT_TRUE(WriteFile(file, "x"));
    const std::string foreign = world.Dir() + "/foreign";
    ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
    // True only when running as root and the chown to uid 4321 succeeded; otherwise the ownership
    // case is not added.
    const bool root = geteuid() == 0 && chown(foreign.c_str(), 4321, 4321) == 0;
    const std::string keys = world.Dir() + "/keys";
    ASSERT_EQ(mkdir(keys.c_str(), 0700), 0);
    // A directory holding one file that is not a key, so the keys directory cannot simply be
    // skipped as empty.
    ASSERT_TRUE(WriteFile(keys + "/broken.pub", "not a key\n"));
    struct Case {
        std::vector<std::string> env;
        std::string line;  // the one line on standard error, from its start
    };
    std::vector<Case> cases = {
        {{"QUILLON_DISCOVERY="}, "quillon: QUILLON_DISCOVERY=\"\": empty"},
        {{"QUILLON_DISCOVERY=127.0.0.1"}, "quillon: QUILLON_DISCOVERY=\"127.0.0.1\": not ADDR:PORT"},
        {{"QUILLON_DISCOVERY=127.255.255.255:0"},
         "quillon: QUILLON_DISCOVERY=\"127.255.255.255:0\": not ADDR:PORT"},
        {{"QUILLON_UI=x11"}, "quillon: QUILLON_UI=\"x11\": DISPLAY is not set"},
        {{"QUILLON_UI=x11", "DISPLAY=:9876"}, "quillon: QUILLON_UI=\"x11\": cannot use DISPLAY=\":9876\": "},
        {{"QUILLON_UI=wayland", "WAYLAND_DISPLAY=quillon-none"},
         "quillon: QUILLON_UI=\"wayland\": "},  // the cause: no compositor, or none built in
        {{"QUILLON_ROOT=" + world.Dir() + "/missing"},
         "quillon: QUILLON_ROOT=\"" + world.Dir() + "/missing\": No such file or directory"},
        {{"QUILLON_ROOT=" + file}, "quillon: QUILLON_ROOT=\"" + file + "\": not a directory"},
        {{"QUILLON_RUNTIME_DIR=" + file},
         "quillon: unusable QUILLON_RUNTIME_DIR " + file + ": not a directory"},
        // A key that cannot be used never silently turns the signature check off.
        {{"QUILLON_TRUSTED_KEYS=" + keys},
         "quillon: QUILLON_TRUSTED_KEYS=\"" + keys + "\": " + keys +
             "/broken.pub: first line is not \"untrusted comment: ...\""},
        {{"QUILLON_TRUSTED_KEYS=" + file},
         "quillon: QUILLON_TRUSTED_KEYS=\"" + file + "\": " + file + ": Not a directory"},
    };
    // The foreign-owner case is appended only when the folder really belongs to another uid.
    if (root) {  // only root can give a folder away
        cases.push_back({{"QUILLON_RUNTIME_DIR=" + foreign},
                         "quillon: unusable QUILLON_RUNTIME_DIR " + foreign + ": owned by uid 4321"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env.front());
        ASSERT_TRUE(world.StartLauncher({}, c.env));
        auto status = world.Launcher().WaitExit(5000);
        ASSERT_TRUE(status);
        // Status 2 is what sets a configuration error apart from the 0 that --help, --version and
        // the network refusal give.
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2);
        // A prefix match is used because some messages end in a cause that varies (the DISPLAY and
        // Wayland cases).
        EXPECT_TRUE(world.WaitPrefix(c.line, 1000)) << world.Transcript();
        // One line in all proves nothing was printed before the error, such as a window or status
        // line.
        EXPECT_EQ(world.Launcher().LineCount(), 1u) << world.Transcript();
        EXPECT_FALSE(FileExists(world.RuntimeDir() + "/QuillonMutex"));
    }
    EXPECT_EQ(world.Gateway().CountLines("PING "), 0u) << world.Gateway().Transcript();
}

// An absolute path with one more "/" in front starts with exactly two slashes, which the launcher
// must take for a network location. It then shows its message box and exits 0 without its startup
// line, and the lock stays free.
TEST(LauncherStartup, RefusesToRunFromANetworkLocation) {
    LauncherWorld world;
    ASSERT_TRUE(world.Ready());
    const std::string copy = CopyLauncherTo(world.Dir() + "/share");
    // "//host/..." is how a network location is written; on Linux the path still reaches the file.
    ASSERT_EQ(copy[0], '/');
    ASSERT_TRUE(world.StartLauncher({}, {}, "/" + copy));
    auto status = world.Launcher().WaitExit(5000);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_TRUE(world.WaitStatus(
        Fill(says::kMessageBoxShown, {{"caption", "Brenmoor Quillon"},
                                      {"text", "ERROR: Quillon Should not be run from a network drive"}})
            .text,
        1000))
        << world.Transcript();
    EXPECT_EQ(world.CountStatus(says::kLauncherStartup.text), 0u);
    EXPECT_TRUE(world.LockIsFree("QuillonMutex"));
}

TEST(LauncherStartup, TakesItsNameFromDefaultTxtAndTheOemClientType) {
    LauncherWorld world;
    ASSERT_TRUE(world.Ready());
    ASSERT_TRUE(world.Publish("1.0.0.1"));
    // The wrong installation answers first and points at a port where nobody listens.
    ASSERT_TRUE(world.StartGateway({"--gateway", "Other,1,0,9", "--gateway", "Hall"}));
    // The first line ends in "\r\n"; the argv check below shows that the carriage return is
    // stripped, leaving "Hall".
    const std::string text = "Hall\r\nsecond line\n";
    const std::string copy = CopyLauncherTo(world.Dir() + "/bin", &text);
    ASSERT_TRUE(world.StartLauncher({"/name:Lower"}, {"RUNTIMEOEMREV=7"}, copy));

    ASSERT_TRUE(world.WaitSequence(
        {says::kConnected.text, says::kDownloadSuccess.text, says::kTorvixStarted.text}, kStepMs))
        << world.Transcript();
    auto request = world.Gateway().WaitForLine("DOWNLOAD_REQUEST", 1000);
    ASSERT_TRUE(request);
    // With RUNTIMEOEMREV=7 the download request must carry client=19.
    EXPECT_NE(request->find("client=19"), std::string::npos) << *request;
    ASSERT_TRUE(world.WaitTabletCount(1, 2000));
    // The lower-case switch is not the switch: the name came from the file's first line.
    const auto argv = CommandLineOf(world.TabletPids().front());
    // Exactly two arguments: the program and the name switch taken from the file.
    ASSERT_EQ(argv.size(), 2u);
    EXPECT_EQ(argv[1], "/NAME:Hall");
}

TEST(LauncherStartup, FollowsTheGatewayAwayAndBack) {
    LauncherWorld world;
    ASSERT_TRUE(world.Ready());
    ASSERT_TRUE(world.Publish("1.0.0.1"));
    ASSERT_TRUE(world.InstallLocal("1.0.0.1"));
    ASSERT_TRUE(world.StartLauncher());
    // With the application installed and no gateway, the launcher restores its window and keeps
    // looking for a gateway.
    ASSERT_TRUE(world.WaitStatus(says::kRestoringLauncher.text, kStepMs)) << world.Transcript();
    // Monitor mode off, so that the connection stays up instead of starting the application.
    ASSERT_TRUE(world.PostCommand(1129));
    // The next menu proves the command has been handled.
    ASSERT_TRUE(world.Control("MENU none"));
    ASSERT_TRUE(world.Control("TAP 50 50"));
    auto menu = world.WaitPrefix("MENU: ", kStepMs);
    ASSERT_TRUE(menu) << world.Transcript();
    EXPECT_EQ(menu->find("[x] Monitor Mode"), std::string::npos) << *menu;

    ASSERT_TRUE(world.StartGateway());
    // WaitSequence yields the index of the last line it matched. Each later search starts at that
    // index plus one, so the first connection's lines cannot satisfy the second.
    auto up = world.WaitSequence(
        {"Ping From 127.0.0.1 GATEWAY", says::kConnected.text, "TRAY: modify icon 101"}, kStepMs);
    ASSERT_TRUE(up) << world.Transcript();
    EXPECT_TRUE(world.Gateway().WaitForLine("HELLO ", 1000));

    // Killing the gateway outright must be noticed as a disconnect, followed by a return to
    // discovery.
    world.KillGateway();
    auto down = world.WaitSequence(
        {says::kDisconnected.text, "TRAY: modify icon 102", "Waiting for ping response."}, kStepMs, *up + 1);
    ASSERT_TRUE(down) << world.Transcript();

    ASSERT_TRUE(world.StartGateway());
    auto back = world.WaitSequence(
        {"Ping From 127.0.0.1 GATEWAY", says::kConnected.text, "TRAY: modify icon 101"}, kStepMs, *down + 1);
    ASSERT_TRUE(back) << world.Transcript();
    EXPECT_TRUE(world.Gateway().WaitForLine("HELLO ", 1000)) << world.Gateway().Transcript();
    // Installed and monitor mode off: never a version check nor a start.
    EXPECT_EQ(world.CountStatus(says::kGettingVersionInfo.text), 0u);
    EXPECT_TRUE(world.TabletPids().empty());

    // "Exit" (as the menu posts it): window, tray icon, then the connection closes.
    ASSERT_TRUE(world.PostCommand(1130));
    ASSERT_TRUE(world.WaitSequence({says::kShuttingDown.text, "TRAY: delete"}, kStepMs, *back + 1))
        << world.Transcript();
    // The gateway must see the launcher close the connection before the process exits 0 and
    // releases its lock.
    EXPECT_TRUE(world.Gateway().WaitForLine("DISCONNECT", 5000)) << world.Gateway().Transcript();
    auto status = world.Launcher().WaitExit(5000);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_TRUE(world.LockIsFree("QuillonMutex"));
}
// A fresh world for each signal. Both signals must run the same shutdown as Exit, and WIFEXITED
// proves the process was not ended by the signal itself. Both named locks must be free afterwards.
TEST(LauncherStartup, SigintAndSigtermEndItAsExitDoes) {
    for (int sig : {SIGINT, SIGTERM}) {
        LauncherWorld world;
        ASSERT_TRUE(world.Ready());
        ASSERT_TRUE(world.StartLauncher());
        ASSERT_TRUE(world.WaitStatus(says::kRestoringLauncher.text, kStepMs)) << world.Transcript();
        world.Launcher().Signal(sig);
        ASSERT_TRUE(world.WaitSequence({says::kShuttingDown.text, "TRAY: delete"}, kStepMs))
            << world.Transcript();
        auto status = world.Launcher().WaitExit(5000);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status)) << "signal " << sig;
        EXPECT_EQ(WEXITSTATUS(*status), 0);
        EXPECT_TRUE(world.LockIsFree("QuillonMutex"));
        EXPECT_TRUE(world.LockIsFree("ShutdownQuillonMutex"));
    }
}
// An exclusive hold of one of the launcher's named mutexes, as the tablet application takes it.
class HeldLock {
public:
    // Creates the file with mode 0600 if needed. O_CLOEXEC keeps the descriptor, and with it the
    // lock, out of programs the test process starts. If open fails, fd_ is -1 and Take returns
    // false.
    explicit HeldLock(const std::string& path)
        : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
    // The flock lock belongs to this open descriptor, so closing it releases the hold.
    ~HeldLock() { close(fd_); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    // LOCK_NB makes a lock already held elsewhere return false at once instead of blocking.
    bool Take() { return fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0; }

private:
    int fd_;
};

// Wake-ups (context switches) of `pid` per second over `ms`.
double WakeupsPerSecond(pid_t pid, int ms) {
    const ProcUsage before = UsageOf(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    const ProcUsage after = UsageOf(pid);
    return before.ok && after.ok ? static_cast<double>(after.switches - before.switches) * 1000.0 / ms : 1e9;
}

TEST(LauncherStartup, IdleItWakesRarelyConnectedAndWhileTheApplicationRuns) {
    constexpr double kMaxWakeupsPerS = 10;
    constexpr int kWindowMs = 3000;
    LauncherWorld world;
    ASSERT_TRUE(world.Ready());
    ASSERT_TRUE(world.Serving("1.0.0.1", "1.0.0.1"));
    {
        // Played by the test: an application that says it must not be restarted, then ends.
        HeldLock app(world.RuntimeDir() + "/TorvixMutex");
        HeldLock shutdown(world.RuntimeDir() + "/ShutdownQuillonMutex");
        ASSERT_TRUE(app.Take() && shutdown.Take());
        ASSERT_TRUE(world.StartLauncher());
        ASSERT_TRUE(world.WaitStatus(says::kShutdownMutexHeld.text, kStepMs)) << world.Transcript();
    }
    const auto restored = world.WaitSequence({says::kRestoringLauncher.text, says::kConnected.text}, kStepMs);
    ASSERT_TRUE(restored) << world.Transcript();
    const double connected = WakeupsPerSecond(world.Launcher().Pid(), kWindowMs);
    std::printf("wake-ups, connected and the application not running: %.1f/s\n", connected);
    // At most 10 wake-ups a second while idle and connected.
    EXPECT_LE(connected, kMaxWakeupsPerS);

    HeldLock app(world.RuntimeDir() + "/TorvixMutex");
    ASSERT_TRUE(app.Take());
    // The search starts at the restored index, so only a hide after the new hold counts as
    // noticing the running application.
    ASSERT_TRUE(world.WaitStatus(says::kHidingLauncher.text, 1000, *restored)) << world.Transcript();
    const double running = WakeupsPerSecond(world.Launcher().Pid(), kWindowMs);
    std::printf("wake-ups, the application running: %.1f/s\n", running);
    EXPECT_LE(running, kMaxWakeupsPerS);
}
}  // namespace
