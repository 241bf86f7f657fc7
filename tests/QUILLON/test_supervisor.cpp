// The supervisor loop's decisions with scripted tablet application answers: the version-check
// table, the one-shot installation check, the two regimes, the loop's result, and the pauses
// after repeated failures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "COMMON/BM_COMM/bmserver.h"
#include "COMMON/BM_OS/bmclock.h"
#include "COMMON/BM_OS/namedmutex.h"
#include "COMMON/BM_TEXT/saying.h"
#include "COMMON/BM_UI/uicontrol.h"
#include "QUILLON/core/commandids.h"
#include "QUILLON/core/launchpacing.h"
#include "QUILLON/core/linkpacing.h"
#include "QUILLON/core/supervisor.h"
#include "QUILLON/core/tabletchild.h"
#include "QUILLON/quillon.h"
#include "QUILLON/release/restartbackoff.h"
#include "tests/QUILLON/support_window.h"

namespace {
using Lines = std::vector<std::string>;

class Supervisor : public LauncherWindowTest {
protected:
    // The lines added after "Quillon Startup".
    Lines Added() {
        // StatusLines must hold at least one line here, since the first one is erased unchecked;
        // every helper below builds on this view.
        Lines lines = StatusLines();
        lines.erase(lines.begin());
        return lines;
    }
    // The lines added since the last call.
    Lines NewLines() {
        Lines lines = Added();
        // Clamping seen_ to the current size keeps the start iterator inside the vector. For
        // example, seen_ 4 with 6 lines returns the last 2, and seen_ 9 with 6 lines returns none.
        Lines fresh(lines.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, lines.size())), lines.end());
        // Stores the full count, so the next call returns only lines added after this one.
        seen_ = lines.size();
        return fresh;
    }
    // Real pauses of 10 s and more, on a clock the test moves.
    void WithPauses() {
        // With the manual clock installed, the tick count read by the pacing and by StartedChild
        // moves only when the test calls clock_.Advance. Real time spent reaping does not shift
        // the reported run lengths.
        SetClock(&clock_);
        // Starts the launch pacing from the first RestartBackoff pause, which the tests below see
        // as "next start in 10 s".
        Core().Pacing().Reset(RestartBackoff::kFirstPauseMs);
    }
    void TearDown() override {
        // The default clock comes back before the base teardown, so nothing reads clock_ after the
        // fixture that owns it is gone.
        SetClock(nullptr);
        LauncherWindowTest::TearDown();
    }
    // A child that ends with `code` (or is killed by `signal`), tracked as a started application.
    pid_t StartedChild(int code, int signal = 0) {
        // The forked child either exits at once with code, or, when a signal is asked for, blocks
        // in pause() until the parent's kill ends it. The end is then seen as a signal rather than
        // an exit.
        const pid_t pid = fork();
        if (pid == 0) {
            if (signal != 0) {
                pause();
            }
            _exit(code);
        }
        if (signal != 0) {
            // If the kill lands before the child reaches pause(), the signal's default action
            // still ends it, so the reported end is the same either way.
            kill(pid, signal);
        }
        // The pid is registered with the current tick as its start. The run length printed at
        // reaping is measured from here, so with the manual clock advanced 5000 ms before reaping
        // the line reads "after 5 s".
        Core().Children().Started(pid, GetTickCount());
        return pid;
    }
    // Reaps through the pacing until the tracked children are gone (real time, bounded).
    void ReapAll() {
        // The child ends in real time, not on the manual clock, so reaping is retried. The limit
        // is 400 passes with 5 ms sleeps, about 2 s, before giving up.
        for (int i = 0; i < 400 && Core().Children().Tracked() > 0; ++i) {
            Core().Reap();
            if (Core().Children().Tracked() > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }
    // The manual clock starts at 1000 ms and moves only through Advance.
    ManualClock clock_{1000};
    // Number of lines from Added that NewLines has already returned.
    size_t seen_ = 0;
};

TEST_F(Supervisor, VersionCheckWithoutAnyVersionSaysOnlyThatItAsked) {
    // Nothing scripted as known, so the check ends after asking.
    Core().RunVersionCheck();
    EXPECT_EQ(Added(), Lines{says::kGettingVersionInfo.text});
    EXPECT_EQ(tablet_.downloads, 0);
    EXPECT_TRUE(tablet_.launches.empty());
}

TEST_F(Supervisor, VersionCheckWithoutTheGatewaysAnswerReportsIt) {
    // Only the local version is scripted, so the gateway text is never read.
    tablet_.haveLocal = true;
    tablet_.local = "1.2.3.4";
    Core().RunVersionCheck();
    EXPECT_EQ(Added(), (Lines{says::kGettingVersionInfo.text, says::kNoGatewayVersion.text}));
    EXPECT_EQ(TextOf(Core().localVersion), "1.2.3.4");
    EXPECT_EQ(TextOf(Core().gatewayVersion), "UNKNOWN");  // unread texts keep their value
    EXPECT_TRUE(tablet_.launches.empty());
}

// The gateway version is known but nothing is installed, so each pass downloads. The first
// download succeeds and the second is scripted to fail. Each outcome follows its own "missing"
// line.
TEST_F(Supervisor, VersionCheckInstallsAMissingApplication) {
    tablet_.haveGateway = true;
    Core().RunVersionCheck();
    tablet_.downloadOk = false;
    Core().RunVersionCheck();
    EXPECT_EQ(Added(), (Lines{says::kGettingVersionInfo.text, says::kTorvixMissing.text,
                              says::kTorvixLoaded.text, says::kGettingVersionInfo.text,
                              says::kTorvixMissing.text, says::kCannotLoadMissingTorvix.text}));
    EXPECT_EQ(tablet_.downloads, 2);
    EXPECT_TRUE(tablet_.launches.empty());  // never in the same pass as a download
}

TEST_F(Supervisor, VersionCheckLaunchesOnlyOnExactlyEqualTexts) {
    tablet_.haveLocal = tablet_.haveGateway = true;
    tablet_.local = "1.2.3.4";
    tablet_.gateway = "1.2.3.04";
    Core().RunVersionCheck();
    EXPECT_EQ(Added(), (Lines{says::kGettingVersionInfo.text, says::kGotVersionInfo.text,
                              says::kWrongVersion.text, says::kUpdateLoaded.text}));
    EXPECT_TRUE(tablet_.launches.empty());

    tablet_.gateway = "1.2.3.4";
    tablet_.launchOk = false;  // its result is not reported
    Core().RunVersionCheck();
    // Only the last three lines are checked, because the first pass's four lines are still in the
    // status list.
    const Lines lines = Added();
    EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
              (Lines{says::kGettingVersionInfo.text, says::kGotVersionInfo.text, says::kOkToStart.text}));
    // Exactly one launch is recorded for the equal-text pass, though the scripted launch failed.
    EXPECT_EQ(tablet_.launches, std::vector<bool>{false});
    EXPECT_EQ(TextOf(Core().gatewayVersion), "1.2.3.4");
}

TEST_F(Supervisor, VersionCheckReportsAFailedReplacement) {
    tablet_.haveLocal = tablet_.haveGateway = true;
    // The gateway differs from the local version and the download is scripted to fail, so the pass
    // ends on the update error line.
    tablet_.gateway = "2.0.0.0";
    tablet_.downloadOk = false;
    Core().RunVersionCheck();
    EXPECT_EQ(Added().back(), says::kUpdateLoadError.text);
}

TEST_F(Supervisor, InstallCheckRunsOnceAndStartsWhatItInstalled) {
    // With nothing local, the check installs and then starts what it installed. Clearing
    // firstConnectCheck marks that the one-shot check has been used.
    Core().RunInstallCheck();
    EXPECT_FALSE(Core().firstConnectCheck);
    EXPECT_EQ(Added(), (Lines{says::kNoLocalVersion.text, says::kTorvixLoaded.text,
                              says::kStartingTorvix.text, says::kTorvixStarted.text}));
    EXPECT_EQ(tablet_.launches, std::vector<bool>{false});
}

TEST_F(Supervisor, InstallCheckFailures) {
    // A failing launch is hit first. Then a failing download stops the check before any launch.
    // Last, with a local version present, the check adds no line at all.
    tablet_.launchOk = false;
    Core().RunInstallCheck();
    EXPECT_EQ(Added().back(), says::kCannotStartTorvix.text);
    tablet_.downloadOk = false;
    Core().RunInstallCheck();
    EXPECT_EQ(Added().back(), says::kCannotLoadTorvix.text);
    // Something installed: nothing to do.
    tablet_.haveLocal = true;
    // All status lines are counted, since no line at all is expected from this pass.
    const size_t before = StatusLines().size();
    Core().RunInstallCheck();
    EXPECT_EQ(StatusLines().size(), before);
}

TEST_F(Supervisor, NotRunningShowsTheWindow) {
    ShowWindow(Handle(), SW_HIDE);
    // The quit is queued before the loop starts, so the pass still runs its checks and the loop
    // then returns the quit's code.
    PostQuitMessage(0);
    EXPECT_EQ(Window().RunSupervisor(), 0);
    EXPECT_EQ(Added(), Lines{says::kRestoringLauncher.text});
    EXPECT_TRUE(IsWindowVisible(Handle()));
    EXPECT_EQ(Core().appRunning, 0);
    // The gateway client was never started: no connection, so no checks ran.
    EXPECT_TRUE(Core().firstConnectCheck);
}

TEST_F(Supervisor, RunningHidesTheWindowAndTheShutdownMutexStopsMonitoring) {
    ASSERT_TRUE(Core().ShutdownMutex().Create(kShutdownMutexName));
    // Opening the named lock a second time and taking it acts as the application holding it. The
    // supervisor then sees it held and sets monitorMode to 0.
    NamedMutex heldByTheApplication;  // a second open of the lock conflicts like another process
    ASSERT_TRUE(heldByTheApplication.Create(kShutdownMutexName));
    // Wait(0) returns at once. Signalled means this handle now owns the lock.
    ASSERT_EQ(heldByTheApplication.Wait(0), WaitResult::Signalled);
    tablet_.running = true;
    PostQuitMessage(1);
    EXPECT_EQ(Window().RunSupervisor(), 1);  // the quit message's wParam
    EXPECT_EQ(Added(), (Lines{says::kHidingLauncher.text, says::kShutdownMutexHeld.text}));
    EXPECT_FALSE(IsWindowVisible(Handle()));
    EXPECT_EQ(Core().monitorMode, 0);

    // Without the application's hold, monitoring stays as it is.
    heldByTheApplication.Close();
    // The lock is free after Close. Setting monitorMode to 1 lets the test show that the
    // supervisor leaves the value alone.
    Core().monitorMode = 1;
    // This loop is ended by a posted close rather than a quit message.
    PostMessageW(Handle(), WM_CLOSE, 0, 0);
    Window().RunSupervisor();
    EXPECT_EQ(Core().monitorMode, 1);
    EXPECT_EQ(Added().back(), says::kShutdownMutexHeld.text);  // no new line
    // Two lines in all: the second run repeated neither the hiding line nor the lock line.
    EXPECT_EQ(Added().size(), 2u);
}

TEST_F(Supervisor, APostedCloseIsHandledAndEndsTheLoopWithZero) {
    // The loop returns 0 for a close that the window handles itself, and the window survives.
    PostMessageW(Handle(), WM_CLOSE, 0, 0);
    EXPECT_EQ(Window().RunSupervisor(), 0);
    EXPECT_FALSE(IsWindowVisible(Handle()));  // the close handling hides, it does not destroy
    EXPECT_NE(LiveWindow(), nullptr);
}

// A gateway that declares a message near the size limit and sends it a byte every 2 ms must not
// hold the pass: the posted close is handled long before the trickle ends.
TEST_F(Supervisor, ATricklingGatewayDoesNotHoldThePass) {
    // A loopback listener stands in for the gateway, so the client has a real peer that can hold
    // back bytes.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is left at zero, so bind lets the kernel choose a free port.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    // Reads back the port the kernel chose, so that Connect targets this listener.
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_TRUE(Client().Connection().Connect(address));
    // Accepting gives the test's end of the link, through which the trickle thread writes.
    const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    // Set after the loop returns, so the thread does not run its full span.
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        // Header: request id 0, message id 16, 900000 payload bytes; then at most 3 s of bytes.
        const unsigned char header[8] = {0, 0, 16, 0, 0xA0, 0xBB, 0x0D, 0};
        // MSG_NOSIGNAL keeps a closed connection from raising SIGPIPE in the test process.
        send(peer, header, sizeof header, MSG_NOSIGNAL);
        // At most 1500 single bytes at 2 ms apart, about 3 s, far fewer than the header declares,
        // so the message never completes.
        for (int i = 0; i < 1500 && !stop; ++i) {
            const unsigned char zero = 0;
            send(peer, &zero, 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Lets the header and the first bytes arrive before the close is posted.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    PostMessageW(Handle(), WM_CLOSE, 0, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Window().RunSupervisor(), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    // Stops the writer before the join, so the join waits at most one 2 ms step.
    stop = true;
    trickle.join();
    close(peer);
    close(listener);
    // A pass that waited for the whole message would take seconds. Under 1 s shows that the
    // partial read did not hold the loop.
    EXPECT_LT(took, std::chrono::milliseconds(1000));
}

TEST_F(Supervisor, ExitPostsDestroyWhichDeletesTheWindowAndEndsTheLoop) {
    // The command id is posted straight to the window. Handling it destroys the window, so
    // LiveWindow becomes null, while the loop still returns 0.
    PostMessageW(Handle(), WM_COMMAND, 1130, 0);
    EXPECT_EQ(Window().RunSupervisor(), 0);
    EXPECT_EQ(LiveWindow(), nullptr);
}

TEST(RestartBackoffRules, PausesGrowFromTheFailureThatBeginsThemAndStopAtFiveMinutes) {
    // Each case feeds run lengths to a fresh backoff. freeFailures quick ends are allowed before
    // pausing, and the pause is recorded after every end.
    struct Case {
        const char* name;
        uint32_t freeFailures;
        std::vector<uint32_t> runsMs;  // each run ends 1 s after the previous end
        std::vector<uint32_t> pauses;  // the pause in force after each
    };
    const Case cases[] = {
        {"quick runs: the third pauses, then doubling",
         2,
         {2000, 2000, 2000, 2000, 2000},
         {0, 0, 10000, 20000, 40000}},
        {"a run over a minute starts again", 2, {1, 1, 1, 60001, 1, 1, 1}, {0, 0, 10000, 0, 0, 0, 10000}},
        {"a run between 10 s and a minute changes nothing", 2, {1, 1, 30000, 1}, {0, 0, 0, 10000}},
        {"exactly 10 s is not quick, exactly 60 s does not clear",
         2,
         {1, 1, 10000, 60000, 1},
         {0, 0, 0, 0, 10000}},
        {"downloads pause from the first failure", 0, {1, 1, 1}, {10000, 20000, 40000}},
        {"at most five minutes",
         0,
         std::vector<uint32_t>(12, 1),
         {10000, 20000, 40000, 80000, 160000, 300000, 300000, 300000, 300000, 300000, 300000, 300000}},
    };
    for (const Case& c : cases) {
        RestartBackoff backoff(c.freeFailures);
        // Starts 4096 ms before the 32-bit wrap, so the 1 s steps cross zero and Ready must
        // compare across the wrap.
        uint32_t now = 0xFFFFF000u;  // across the clock's wrap
        std::vector<uint32_t> pauses;
        for (uint32_t run : c.runsMs) {
            // Each step moves now by 1 s and reports a run of the given length that ends at now.
            now += 1000;
            backoff.RunEnded(run, now);
            pauses.push_back(backoff.PauseMs());
        }
        EXPECT_EQ(pauses, c.pauses) << c.name;
        const uint32_t pause = backoff.PauseMs();
        // One ms before the pause ends, Ready holds only if there is no pause. For example, with a
        // 40000 ms pause, Ready(now + 39999) is false and Ready(now + 40000) is true.
        EXPECT_EQ(backoff.Ready(now + pause - 1), pause == 0) << c.name;
        EXPECT_TRUE(backoff.Ready(now + pause)) << c.name;
    }
    RestartBackoff none(0, 0);  // a first pause of 0: never a pause, however many failures
    for (int i = 0; i < 100; ++i) {
        // Fail reports the pause after one more failure. With a first pause of 0, doubling keeps
        // it 0.
        EXPECT_EQ(none.Fail(static_cast<uint32_t>(i)), 0u);
    }
    EXPECT_TRUE(none.Ready(0));
}

// The gateway link's rule: every attempt is made as soon as its wait ends; `ends` say how each
// connection ended. The waits, and which ends write a line.
TEST(RestartBackoffRules, GatewayLinkWaitsFromOneSecondToThirtyWithJitter) {
    constexpr uint32_t kMid = 0x80000000u;  // no jitter: the grown pause itself
    // A connection closed by the peer after 5 ms: a quick end that counts as a failure.
    const LinkEnd quick{LinkBreak::kPeerClosed, 5};
    struct Case {
        const char* name;
        uint32_t random;
        std::vector<LinkEnd> ends;
        std::vector<uint32_t> waits;
        std::vector<bool> lines;
    };
    const std::vector<LinkEnd> tenQuick(10, quick);
    // With no jitter each wait is the previous one times 1.6, truncated and capped at 30000. That
    // gives 1000, 1600, 2560, 4096, 6553 (from 6553.6), then 10484 (from 6553 × 1.6 = 10484.8),
    // and so on. Random 0 and all ones give 0.8× and 1.2× of the same steps.
    const Case cases[] = {
        {"closed at once: x1.6 up to 30 s; lines until the longest pause",
         kMid,
         tenQuick,
         {1000, 1600, 2560, 4096, 6553, 10484, 16774, 26838, 30000, 30000},
         {true, true, true, true, true, true, true, true, true, false}},
        {"jitter's lower bound", 0, {quick, quick, quick}, {800, 1280, 2048}, {true, true, true}},
        {"jitter's upper bound, never above 30 s",
         0xFFFFFFFFu,
         tenQuick,
         {1200, 1920, 3072, 4915, 7863, 12580, 20128, 30000, 30000, 30000},
         {true, true, true, true, true, true, true, true, true, false}},
        {"a protocol fault or a refusal fails however long it held",
         kMid,
         {{LinkBreak::kOversized, 50000}, {LinkBreak::kRefused, 0}, {LinkBreak::kWontFit, 20000}},
         {1000, 1600, 2560},
         {true, true, true}},
        {"a minute's connection clears the count",
         kMid,
         {quick, quick, {LinkBreak::kReadFailed, 60001}, quick},
         {1000, 1600, 0, 1000},
         {true, true, false, true}},
        {"lost after ten healthy seconds: at once, the count kept",
         kMid,
         {quick, {LinkBreak::kSilent, 10000}, quick},
         {1000, 0, 1600},
         {true, false, true}},
        {"let go here: nothing counts",
         kMid,
         {quick, {LinkBreak::kClosedHere, 100}, quick, {LinkBreak::kClosedHere, 60001}, quick},
         {1000, 0, 1600, 0, 1000},
         {true, false, true, false, true}},
        {"at the longest pause: a line when the cause changes",
         kMid,
         {quick,
          quick,
          quick,
          quick,
          quick,
          quick,
          quick,
          quick,
          quick,
          quick,
          {LinkBreak::kOversized, 5},
          quick},
         {1000, 1600, 2560, 4096, 6553, 10484, 16774, 26838, 30000, 30000, 30000, 30000},
         {true, true, true, true, true, true, true, true, true, false, true, true}},
    };
    for (const Case& c : cases) {
        // The random source returns the case's fixed value, making the jitter repeatable.
        LinkPacing link([&c] { return c.random; });
        uint32_t now = 0xFFFFF000u;  // across the clock's wrap
        std::vector<uint32_t> waits;
        std::vector<bool> lines;
        for (const LinkEnd& end : c.ends) {
            // now moves by how long the connection held before LinkEnded sees it, so heldMs is
            // measured up to now.
            now += end.heldMs;
            link.LinkEnded(end, now);
            waits.push_back(link.MsUntilAttempt(now));
            EXPECT_FALSE(link.TakeLine(now, 0)) << c.name;  // not before the client asked
            // MayAttempt is asked between the two TakeLine calls, and only the second may yield a
            // line.
            EXPECT_EQ(link.MayAttempt(now), waits.back() == 0) << c.name;
            lines.push_back(link.TakeLine(now, 0).has_value());
            // Moving now by exactly the wait must make the attempt due at once, as checked next.
            now += waits.back();
            EXPECT_EQ(link.MsUntilAttempt(now), 0u) << c.name;
        }
        EXPECT_EQ(waits, c.waits) << c.name;
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

TEST(RestartBackoffRules, GatewayLinkAtItsLongestPauseSummarisesEveryTenMinutes) {
    // The midpoint random value keeps every wait on the plain 1.6× steps.
    LinkPacing link([] { return 0x80000000u; });
    uint32_t now = 1000;
    int lines = 0;
    std::string last;
    for (int i = 0; i < 60; ++i) {  // 9 lines up to the longest pause, then 2 in 20 minutes
        link.LinkEnded(LinkEnd{LinkBreak::kOversized, 5}, now);
        link.MayAttempt(now);
        if (auto line = link.TakeLine(now, 1765622527)) {
            ++lines;
            last = line->text;
        }
        // Each turn moves past the wait plus the 5 ms that each failed connection held.
        now += link.MsUntilAttempt(now) + 5;
    }
    EXPECT_EQ(lines, 9 + 2);
    EXPECT_EQ(last.rfind("Gateway link failed 49 times (message larger than the buffer): next try at ", 0),
              0u)
        << last;
    // A completed version check clears the count.
    link.VersionChecked();
    link.LinkEnded(LinkEnd{LinkBreak::kPeerClosed, 5}, now);
    EXPECT_EQ(link.MsUntilAttempt(now), 1000u);
    EXPECT_EQ(
        link.Describe(now, 0).text.rfind("Gateway link failed once (closed by the gateway): next try at ", 0),
        0u);
}

TEST_F(Supervisor, StartupDefaultsEndsTheGatewayLinksWaitButKeepsItsCount) {
    LinkPacing& link = Core().Link();
    // Two failures leave a wait pending before the command runs.
    link.LinkEnded(LinkEnd{LinkBreak::kOversized, 5}, GetTickCount());
    link.LinkEnded(LinkEnd{LinkBreak::kOversized, 5}, GetTickCount());
    EXPECT_GT(link.MsUntilAttempt(GetTickCount()), 0u);
    // The command zeroes the pending wait but keeps the count at 2, so the next failure continues
    // the growth.
    Core().RunCommand(IDM_STARTUP_DEFAULTS);
    EXPECT_EQ(link.MsUntilAttempt(GetTickCount()), 0u);
    EXPECT_EQ(link.Failures(), 2u);
}

TEST_F(Supervisor, ApplicationsEndingSoonAfterTheirStartArePaused) {
    WithPauses();
    // Runs of 0 s and 5 s are quick ends, but the first two of them bring no pause, so MayLaunch
    // stays true.
    StartedChild(1);
    ReapAll();
    clock_.Advance(5000);
    StartedChild(0, SIGKILL);
    clock_.Advance(5000);
    ReapAll();
    EXPECT_EQ(NewLines(),
              (Lines{"Torvix exited with code 1 after 0 s", "Torvix killed by signal 9 after 5 s"}));
    EXPECT_TRUE(Core().Pacing().MayLaunch(GetTickCount()));
    // The third quick end, after 2 s, starts the 10 s pause reported in its own line.
    StartedChild(70);
    clock_.Advance(2000);
    ReapAll();
    EXPECT_EQ(NewLines(), (Lines{"Torvix exited with code 70 after 2 s",
                                 "Torvix ended after 2 s, 3 times: next start in 10 s"}));

    // Equal versions while the pause lasts: no start; after it, a start.
    tablet_.haveLocal = tablet_.haveGateway = true;
    // Versions are equal, but the pause still lasts, so the pass stops before the ok-to-start line
    // and no launch happens.
    Core().RunVersionCheck();
    EXPECT_EQ(NewLines(), (Lines{says::kGettingVersionInfo.text, says::kGotVersionInfo.text}));
    // Advancing by exactly the 10 s pause makes the next pass start the application.
    clock_.Advance(10000);
    Core().RunVersionCheck();
    EXPECT_EQ(NewLines().back(), says::kOkToStart.text);
    EXPECT_EQ(tablet_.launches.size(), 1u);
}

TEST_F(Supervisor, FailedDownloadsAndDownloadsOfTheWrongVersionArePaused) {
    WithPauses();
    tablet_.haveGateway = true;
    tablet_.downloadOk = false;
    // Downloads pause from the first failure: 10 s, then 20 s, 40 s, and so on.
    Core().RunVersionCheck();
    EXPECT_EQ(NewLines(), (Lines{says::kGettingVersionInfo.text, says::kTorvixMissing.text,
                                 says::kCannotLoadMissingTorvix.text,
                                 "Download failed (/root/TORVIX.EXE.download: No space left on device): next "
                                 "try in 10 s"}));
    // 9999 ms is one short of the pause, so this pass asks for versions but skips the download.
    // The next 1 ms reaches it exactly.
    clock_.Advance(9999);
    Core().RunVersionCheck();
    EXPECT_EQ(NewLines(), Lines{says::kGettingVersionInfo.text});
    EXPECT_EQ(tablet_.downloads, 1);
    clock_.Advance(1);
    Core().RunVersionCheck();
    EXPECT_EQ(tablet_.downloads, 2);
    EXPECT_EQ(NewLines().back(),
              "Download failed (/root/TORVIX.EXE.download: No space left on device): next try in 20 s");

    // A download that works but leaves another version than the gateway's.
    tablet_.haveLocal = true;
    // From here the download is scripted to succeed, but the local version stays unlike the
    // gateway's.
    tablet_.gateway = "2.0.0.0";
    tablet_.downloadOk = true;
    clock_.Advance(20000);
    Core().RunVersionCheck();
    EXPECT_EQ(tablet_.downloads, 3);
    EXPECT_EQ(NewLines().back(), says::kUpdateLoaded.text);
    // The next pass counts the mismatch as a failure in the same series, so the pause grows to 40
    // s rather than restarting at 10 s.
    Core().RunVersionCheck();
    EXPECT_EQ(NewLines(), (Lines{says::kGettingVersionInfo.text, says::kGotVersionInfo.text,
                                 "Version still differs after download: next try in 40 s"}));
    EXPECT_EQ(tablet_.downloads, 3);
    clock_.Advance(40000);
    Core().RunVersionCheck();
    EXPECT_EQ(tablet_.downloads, 4);
    // The third download of 2.0.0.0 in a row that leaves another version: the installed one
    // starts meanwhile, and again while the pause lasts.
    Core().RunVersionCheck();
    clock_.Advance(80000);
    Core().RunVersionCheck();
    EXPECT_EQ(tablet_.downloads, 5);
    NewLines();
    Core().RunVersionCheck();
    EXPECT_EQ(NewLines(), (Lines{says::kGettingVersionInfo.text, says::kGotVersionInfo.text,
                                 "Version still differs after download: next try in 160 s",
                                 "Update to 2.0.0.0 failed 3 times (the file is version 1.0.0.0): starting "
                                 "the installed version 1.0.0.0"}));
    EXPECT_EQ(tablet_.launches.size(), 1u);
    // Another pass while the pause lasts starts the installed version again, and the pending
    // update stays 2.0.0.0.
    Core().RunVersionCheck();
    EXPECT_EQ(tablet_.launches.size(), 2u);
    EXPECT_EQ(Core().Pending().Version(), "2.0.0.0");
    clock_.Advance(160000);
    // Once the 160 s pass, the download is retried.
    Core().RunVersionCheck();
    EXPECT_EQ(tablet_.downloads, 6);

    // The right version at last: the count starts again and the next failure pauses 10 s.
    tablet_.gateway = tablet_.local;
    // Equal versions reset the failure count, so the next failed download pauses 10 s again rather
    // than 320 s.
    Core().RunVersionCheck();
    EXPECT_EQ(NewLines().back(), says::kOkToStart.text);
    tablet_.gateway = "3.0.0.0";
    tablet_.downloadOk = false;
    Core().RunVersionCheck();
    EXPECT_EQ(NewLines().back(),
              "Download failed (/root/TORVIX.EXE.download: No space left on device): next try in 10 s");
}
}  // namespace
