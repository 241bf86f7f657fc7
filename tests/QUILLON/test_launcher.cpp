// The launcher core without a window: the version check's decision table, the running-state
// pass, the menu's commands and the hold after a start, with a fake tablet, a recording view and
// the manual clock; the loop's wait over its sources; the install steps on real files.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "COMMON/BM_OS/bmclock.h"
#include "COMMON/BM_SIGN/payloadhasher.h"
#include "COMMON/BM_TEXT/saying.h"
#include "QUILLON/core/commandids.h"
#include "QUILLON/core/eventloop.h"
#include "QUILLON/core/launcher.h"
#include "QUILLON/core/launcherview.h"
#include "QUILLON/core/torvix.h"
#include "QUILLON/release/installer.h"
#include "QUILLON/release/releasefiles.h"
#include "QUILLON/release/releasekeeper.h"
#include "QUILLON/release/restartbackoff.h"
#include "tests/QUILLON/support_window.h"
#include "tests/support/env_guard.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace {
using Lines = std::vector<std::string>;

// A view that only records what the core asked of it.
class RecordingView final : public LauncherView {
public:
    // Every status text the core showed, in order.
    Lines lines;
    int shown = -1;  // -1: never asked
    // Counts info panel rebuilds; each version check is expected to cause exactly one.
    int rebuilds = 0;
    int exits = 0;
    void ShowStatus(BmString text) override { lines.push_back(TextOf(text)); }
    void ShowLauncher(bool on) override { shown = on ? 1 : 0; }
    void RebuildInfoPanel() override { ++rebuilds; }
    void ShowDownloadProgress(int32_t, int32_t) override {}
    // Returning true accepts the exit, so IDM_EXIT is counted here rather than ending the test.
    bool RequestExit() override {
        ++exits;
        return true;
    }
};

// Members are built in declaration order: dir_ must exist before root_ takes its path, and
// QUILLON_ROOT and the manual clock must be in force before core_ is built, since a Launcher reads
// the device data under the root when it is constructed.
class Core : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.Path().empty());
        // The root folder the core installs into and keeps its data file in; an existing folder is
        // fine.
        mkdir(dir_.File("root").c_str(), 0755);
        core_.SetView(&view_);
        core_.SetTabletOps(&tablet_);
    }
    ScratchDir dir_;
    EnvGuard root_{"QUILLON_ROOT", dir_.File("root")};
    ScopedManualClock clock_{5000};
    Launcher core_{nullptr};
    RecordingView view_;
    FakeTablet tablet_;
};

// Each case sets up a fresh core and fake tablet, runs earlier failed checks, then checks the
// lines, downloads, launches and state left by one final version check.
TEST_F(Core, VersionCheckDecisionTable) {
    struct Case {
        const char* name;
        bool haveLocal, haveGateway;
        const char* gateway;  // the installed version is 1.2.3.4
        bool downloadOk;
        bool downloadPaused;
        Lines lines;
        int downloads;
        size_t launches;
        bool checkAgainNow;
        const char* refused = nullptr;        // the release rolled back earlier (TORVIX.EXE.refused)
        const char* rollback = "1";           // QUILLON_ROLLBACK
        const char* downloadError = nullptr;  // the failed download's cause (nullptr: the fake's)
        int priorTries = 0;                   // failed checks of this offer before this one
    };
    // Every check starts with this line, and a check that finds a local version adds kGot after
    // it.
    const char* kAsked = says::kGettingVersionInfo.text;
    const char* kGot = says::kGotVersionInfo.text;
    const Case cases[] = {
        {"no versions at all", false, false, "1.2.3.4", true, false, {kAsked}, 0, 0, false},
        {"the gateway does not answer",
         true,
         false,
         "1.2.3.4",
         true,
         false,
         {kAsked, says::kNoGatewayVersion.text},
         0,
         0,
         false},
        {"missing, loaded",
         false,
         true,
         "1.2.3.4",
         true,
         false,
         {kAsked, says::kTorvixMissing.text, says::kTorvixLoaded.text},
         1,
         0,
         true},
        {"missing, load failed",
         false,
         true,
         "1.2.3.4",
         false,
         false,
         {kAsked, says::kTorvixMissing.text, says::kCannotLoadMissingTorvix.text},
         1,
         0,
         false},
        {"missing while downloads pause", false, true, "1.2.3.4", true, true, {kAsked}, 0, 0, false},
        {"equal: launch",
         true,
         true,
         "1.2.3.4",
         true,
         false,
         {kAsked, kGot, says::kOkToStart.text},
         0,
         1,
         false},
        {"equal launches even while downloads pause",
         true,
         true,
         "1.2.3.4",
         true,
         true,
         {kAsked, kGot, says::kOkToStart.text},
         0,
         1,
         false},
        {"different: replaced",
         true,
         true,
         "1.2.4.0",
         true,
         false,
         {kAsked, kGot, says::kWrongVersion.text, says::kUpdateLoaded.text},
         1,
         0,
         true},
        {"different: replacement failed",
         true,
         true,
         "1.2.4.0",
         false,
         false,
         {kAsked, kGot, says::kWrongVersion.text, says::kUpdateLoadError.text},
         1,
         0,
         false},
        {"same number, other form, is different",
         true,
         true,
         "1.2.3.04",
         true,
         false,
         {kAsked, kGot, says::kWrongVersion.text, says::kUpdateLoaded.text},
         1,
         0,
         true},
        {"different while downloads pause", true, true, "1.2.4.0", true, true, {kAsked, kGot}, 0, 0, false},
        {"the refused release offered: the installed one starts",
         true,
         true,
         "1.2.4.0",
         true,
         false,
         {kAsked, kGot,
          "Not taking Torvix 1.2.4.0 again (rolled back: ended 3 times within 10 s): keeping 1.2.3.4",
          says::kOkToStart.text},
         0,
         1,
         false,
         "1.2.4.0"},
        {"another release while one is refused",
         true,
         true,
         "1.2.5.0",
         true,
         false,
         {kAsked, kGot, says::kWrongVersion.text, says::kUpdateLoaded.text},
         1,
         0,
         true,
         "1.2.4.0"},
        {"the refused release, nothing installed: loaded",
         false,
         true,
         "1.2.4.0",
         true,
         false,
         {kAsked, says::kTorvixMissing.text, says::kTorvixLoaded.text},
         1,
         0,
         true,
         "1.2.4.0"},
        {"the refused release with safe updates off",
         true,
         true,
         "1.2.4.0",
         true,
         false,
         {kAsked, kGot, says::kWrongVersion.text, says::kUpdateLoaded.text},
         1,
         0,
         true,
         "1.2.4.0",
         "0"},
        // A version refused for its signature leaves the kiosk with the installed one.
        {"different: refused for its signature, the installed one starts",
         true,
         true,
         "1.2.4.0",
         false,
         false,
         {kAsked, kGot, says::kWrongVersion.text, says::kUpdateLoadError.text,
          says::kUpdateRefusedStartInstalled.text},
         1,
         1,
         false,
         nullptr,
         "1",
         "no valid signature: unknown key 5C417BF1985B690E"},
        // A passing fault is tried again; the third failure in a row keeps the kiosk going.
        {"different: the second failed try starts nothing yet",
         true,
         true,
         "1.2.4.0",
         false,
         false,
         {kAsked, kGot, says::kWrongVersion.text, says::kUpdateLoadError.text},
         1,
         0,
         false,
         nullptr,
         "1",
         nullptr,
         1},
        {"different: the third failed try in a row starts the installed version",
         true,
         true,
         "1.2.4.0",
         false,
         false,
         {kAsked, kGot, says::kWrongVersion.text, says::kUpdateLoadError.text,
          "Update to 1.2.4.0 failed 3 times (/root/TORVIX.EXE.download: No space left on device): starting "
          "the installed version 1.2.3.4"},
         1,
         1,
         false,
         nullptr,
         "1",
         nullptr,
         2},
        {"missing: the third failed try has nothing to start",
         false,
         true,
         "1.2.4.0",
         false,
         false,
         {kAsked, says::kTorvixMissing.text, says::kCannotLoadMissingTorvix.text},
         1,
         0,
         false,
         nullptr,
         "1",
         nullptr,
         2},
        {"missing: refused for its signature, nothing to start",
         false,
         true,
         "1.2.4.0",
         false,
         false,
         {kAsked, says::kTorvixMissing.text, says::kCannotLoadMissingTorvix.text},
         1,
         0,
         false,
         nullptr,
         "1",
         "no valid signature: not signed"},
    };
    // A refusal record makes the launcher decline that one release while the rollback setting is
    // on.
    const std::string refusedPath = dir_.File("root/TORVIX.EXE.refused");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record is cleared first so a refusal from one case never leaks into the next.
        unlink(refusedPath.c_str());
        if (c.refused != nullptr) {
            // The reason written here is quoted back in the expected status of the refused-release
            // case.
            ASSERT_TRUE(WriteFile(refusedPath, FormatRefused({c.refused, std::string(64, '0'),
                                                              "ended 3 times within 10 s", 1796850245})));
        }
        // Set to 0, safe updates are off and the refused release is downloaded like any other.
        EnvGuard rollback("QUILLON_ROLLBACK", c.rollback);
        Launcher core(nullptr);
        FakeTablet tablet;
        RecordingView view;
        core.SetView(&view);
        core.SetTabletOps(&tablet);
        // Starts the pacing from its first pause, so a download is allowed now.
        core.Pacing().Reset(RestartBackoff::kFirstPauseMs);
        if (c.downloadPaused) {
            // A failed download puts the pacing into a pause, so these cases start no download.
            core.Pacing().DownloadDone(false, "earlier", nullptr, GetTickCount());
        }
        tablet.haveLocal = c.haveLocal;
        tablet.local = "1.2.3.4";
        tablet.haveGateway = c.haveGateway;
        tablet.gateway = c.gateway;
        tablet.downloadOk = c.downloadOk;
        if (c.downloadError != nullptr) {
            tablet.downloadError = c.downloadError;
        }
        // Each earlier failure begins a pause; advancing by the longest pause lets the next check
        // download again. Example: with two prior tries the final check is the third failure, and
        // Tries reaches 3.
        for (int i = 0; i < c.priorTries; ++i) {
            core.RunVersionCheck();
            clock_->Advance(RestartBackoff::kMaxPauseMs);  // past the pause it began
        }
        // Clears the recorders so only the final check is measured.
        view.lines.clear();
        view.rebuilds = 0;
        tablet.downloads = 0;
        tablet.launches.clear();
        core.RunVersionCheck();
        Lines lines = view.lines;
        // A failed download's pause line follows its outcome; the decision is the other lines.
        if (!c.downloadOk && c.downloads > 0) {
            const auto pause = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
                return l.rfind("Download failed (", 0) == 0;
            });
            ASSERT_NE(pause, lines.end());
            EXPECT_EQ(pause->rfind("Download failed (" + tablet.DownloadError() + "): next try in ", 0), 0u)
                << *pause;
            lines.erase(pause);
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(tablet.downloads, c.downloads);
        EXPECT_EQ(tablet.launches.size(), c.launches);
        // Only a check that loaded a new file asks for another pass at once.
        EXPECT_EQ(core.CheckAgainNow(), c.checkAgainNow);
        EXPECT_EQ(view.rebuilds, 1);
        // A missing version reads back as UNKNOWN.
        EXPECT_EQ(TextOf(core.localVersion), c.haveLocal ? "1.2.3.4" : "UNKNOWN");
        EXPECT_EQ(TextOf(core.gatewayVersion), c.haveGateway ? c.gateway : "UNKNOWN");
        // A failure with the fake's own cause counts one more try of the same offer, while a
        // signature refusal counts none, and a success clears the count.
        EXPECT_EQ(core.Pending().Tries(),
                  c.downloadOk || c.downloadError != nullptr ? 0u : c.priorTries + 1u);
        if (c.downloadError != nullptr && c.haveLocal) {
            // While downloads pause, the next check starts the installed version without one; a
            // new version on the gateway is tried again instead.
            view.lines.clear();
            core.RunVersionCheck();
            EXPECT_EQ(view.lines, Lines({kAsked, kGot, says::kUpdateRefusedStartInstalled.text}));
            // With downloads still paused, this new version is neither downloaded nor replaced by
            // the installed one: the counts below stay at one download and two launches.
            tablet.gateway = "1.2.5.0";
            view.lines.clear();
            core.RunVersionCheck();
            EXPECT_EQ(view.lines, Lines({kAsked, kGot}));
            EXPECT_EQ(tablet.downloads, 1);
            EXPECT_EQ(tablet.launches.size(), 2u);
        }
    }
}

TEST_F(Core, RunningStatePassHidesShowsAndReevaluatesEveryFiveSeconds) {
    tablet_.running = true;
    // True while the application runs; the launcher is hidden.
    EXPECT_TRUE(core_.RunChecks());
    EXPECT_EQ(view_.shown, 0);
    EXPECT_EQ(core_.appRunning, 1);
    // The shutdown mutex was never opened: it cannot be taken, so monitoring stops.
    EXPECT_EQ(view_.lines, (Lines{says::kHidingLauncher.text, says::kShutdownMutexHeld.text}));
    // Monitoring stops because the shutdown mutex cannot be taken.
    EXPECT_EQ(core_.monitorMode, 0);
    // While it runs there is no timed re-evaluation.
    EXPECT_EQ(core_.MsUntilReevaluation(GetTickCount()), kWaitForever);

    tablet_.running = false;
    EXPECT_FALSE(core_.RunChecks());
    EXPECT_EQ(view_.shown, 1);
    EXPECT_EQ(view_.lines.back(), says::kRestoringLauncher.text);
    const int rebuilds = view_.rebuilds;
    // The re-evaluation is due one millisecond after kReevaluateMs has passed, so advancing by
    // exactly kReevaluateMs is not enough and one more millisecond is.
    EXPECT_EQ(core_.MsUntilReevaluation(GetTickCount()), Launcher::kReevaluateMs + 1);
    clock_->Advance(Launcher::kReevaluateMs);
    core_.RunChecks();
    EXPECT_EQ(view_.rebuilds, rebuilds);  // not yet due
    clock_->Advance(1);
    EXPECT_EQ(core_.MsUntilReevaluation(GetTickCount()), 0u);
    core_.RunChecks();
    EXPECT_EQ(view_.rebuilds, rebuilds + 1);
    EXPECT_EQ(view_.lines.back(), says::kRestoringLauncher.text);  // no change, no line
}

// A fresh core starts with monitor mode 1, so every case but the monitor command expects 1 after
// it runs.
TEST_F(Core, MenuCommands) {
    struct Case {
        uint64_t id;
        int monitorMode, devMode, exits, downloads;
        std::vector<bool> launches;
        Lines lines;
    };
    const Case cases[] = {
        {IDM_MONITOR_MODE, 0, 0, 0, 0, {}, {}},
        {IDM_STARTUP_DEFAULTS, 1, 0, 0, 0, {}, {says::kStartupDefaults.text}},
        {IDM_GET_TORVIX, 1, 0, 0, 1, {}, {}},
        {IDM_START_TORVIX, 1, 0, 0, 0, {false}, {}},
        {IDM_START_TORVIX_REMOTE, 1, 0, 0, 0, {true}, {}},
        {IDM_DEV_MODE, 1, 1, 0, 0, {}, {}},
        {IDM_EXIT, 1, 0, 1, 0, {}, {}},
        {(uint64_t{1} << 32) | IDM_EXIT, 1, 0, 0, 0, {}, {}},  // no command of ours
        {IDM_RESTART_NETWORK, 1, 0, 0, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Launcher core(nullptr);
        FakeTablet tablet;
        RecordingView view;
        core.SetView(&view);
        core.SetTabletOps(&tablet);
        core.RunCommand(c.id);
        EXPECT_EQ(core.monitorMode, c.monitorMode);
        EXPECT_EQ(core.devMode, c.devMode);
        EXPECT_EQ(view.exits, c.exits);
        EXPECT_EQ(tablet.downloads, c.downloads);
        EXPECT_EQ(tablet.launches, c.launches);
        EXPECT_EQ(view.lines, c.lines);
        // Dev mode persists in the device data file under the scratch root, so a newly built core
        // reads it as 1. Running the command again turns it back off, so later cases start from 0.
        if (c.id == IDM_DEV_MODE) {
            EXPECT_EQ(Launcher(nullptr).devMode, 1) << "dev mode is kept in the device data file";
            core.RunCommand(IDM_DEV_MODE);
        }
    }
}

TEST_F(Core, AStartHoldsTheChecksForTheLaunchPause) {
    EXPECT_EQ(core_.ChecksHeldMs(), 0u);
    // The launch pause is held even when no child is tracked.
    core_.TabletStarted(-1);  // not a real child: nothing is tracked
    EXPECT_EQ(core_.Children().Tracked(), 0u);
    // The hold lasts exactly LaunchPauseMs from the start.
    EXPECT_EQ(core_.ChecksHeldMs(), LaunchPauseMs());
    clock_->Advance(LaunchPauseMs());
    EXPECT_EQ(core_.ChecksHeldMs(), 0u);
    // Without a view nothing is shown and the checks that need one are skipped.
    core_.SetView(nullptr);
    core_.RunCommand(IDM_STARTUP_DEFAULTS);
    EXPECT_TRUE(view_.lines.empty());
}

TEST_F(Core, AStartedChildCountsAsRunningForThirtySecondsBeforeItHoldsItsLock) {
    // A child that stays alive until killed and never takes the application's lock.
    const auto startChild = [] {
        const pid_t pid = fork();
        if (pid == 0) {
            pause();
            _exit(0);
        }
        return pid;
    };
    const auto endChild = [this](pid_t pid) {
        kill(pid, SIGKILL);
        // Kills the child and reaps for at most 200 rounds of 5 ms, until the core no longer
        // tracks it.
        for (int i = 0; i < 200 && core_.Children().Tracked() > 0; ++i) {
            core_.Reap();
            usleep(5000);
        }
    };
    for (const bool endsEarly : {false, true}) {
        SCOPED_TRACE(endsEarly ? "the child ends within the hold" : "the child outlives the hold");
        const pid_t pid = startChild();
        ASSERT_GT(pid, 0);
        core_.TabletStarted(pid);
        // Past the launch pause the checks run again, and the untracked lock makes this a start
        // hold.
        clock_->Advance(LaunchPauseMs());
        EXPECT_TRUE(core_.RunChecks()) << "not yet holding its lock, and not started again";
        EXPECT_FALSE(core_.LockHeld());
        // During the start hold the loop rechecks every kStartHoldRecheckMs.
        EXPECT_EQ(core_.Loop().NextWaitMs(GetTickCount()), Launcher::kStartHoldRecheckMs);
        if (endsEarly) {
            endChild(pid);
            EXPECT_FALSE(core_.RunChecks());
            continue;
        }
        // Elapsed time is now kStartHoldMs minus 100 ms, so the hold ends in exactly 100 ms.
        clock_->Advance(Launcher::kStartHoldMs - LaunchPauseMs() - 100);
        EXPECT_EQ(core_.Loop().NextWaitMs(GetTickCount()), 100u);
        EXPECT_TRUE(core_.RunChecks());
        clock_->Advance(100);
        // At kStartHoldMs the hold ends, and a child that still has no lock counts as not running.
        EXPECT_FALSE(core_.RunChecks()) << "a child that never takes its lock counts as not running";
        endChild(pid);
    }
    // Each round hides the launcher once on the start and restores it once when the child counts
    // as ended, giving two of each.
    EXPECT_EQ(std::count(view_.lines.begin(), view_.lines.end(), says::kHidingLauncher.text), 2);
    EXPECT_EQ(std::count(view_.lines.begin(), view_.lines.end(), says::kRestoringLauncher.text), 2);
}

TEST_F(Core, TheCoresTimedStepsSetTheLoopsWait) {
    EventLoop& loop = core_.Loop();
    const auto wait = [&] { return loop.NextWaitMs(GetTickCount()); };
    // While the running state is unknown, no timed step is due.
    EXPECT_EQ(wait(), kWaitForever) << "running state not known yet";
    core_.appRunning = 0;
    EXPECT_EQ(wait(), Launcher::kReevaluateMs + 1);
    clock_->Advance(2000);
    // The re-evaluation deadline is fixed: 2000 ms later, 2000 ms less remain.
    EXPECT_EQ(wait(), Launcher::kReevaluateMs + 1 - 2000);
    core_.Pacing().Reset(RestartBackoff::kFirstPauseMs);
    core_.Pacing().DownloadDone(false, "", nullptr, GetTickCount());
    // A download pause adds a recheck, and it is now the nearest deadline.
    EXPECT_EQ(wait(), Launcher::kPauseRecheckMs);
    // A hold silences every other step until it ends.
    core_.HoldChecks(4000);
    EXPECT_EQ(wait(), 4000u);
    clock_->Advance(4000);
    // Once the hold ends, the re-evaluation it covered is already due.
    EXPECT_EQ(wait(), 0u) << "the re-evaluation is overdue";
    core_.appRunning = 1;
    EXPECT_EQ(wait(), kWaitForever) << "while it runs only events bring work";
    // A version check that installed a new version: the next pass follows at once.
    clock_->Advance(RestartBackoff::kFirstPauseMs);
    tablet_.haveGateway = true;
    core_.RunVersionCheck();
    ASSERT_TRUE(core_.CheckAgainNow());
    EXPECT_EQ(wait(), 0u);
}

// A source with a fixed deadline that counts how often it was told of a wait.
class FixedSource final : public LoopSource {
public:
    // Always reports the same deadline, whatever the current time.
    explicit FixedSource(uint32_t due) : due_(due) {}
    uint32_t MsUntilDue(uint32_t) override { return due_; }
    // Counts waits so the test can see each registered source told once per wait.
    void AfterWait(const std::vector<pollfd>&) override { ++waits; }
    int waits = 0;

private:
    uint32_t due_;
};

TEST(EventLoopWait, TheWaitIsTheNearestDeadlineOfAllSources) {
    ScopedManualClock clock(100);
    EventLoop loop;
    // With no sources, the loop waits with no limit.
    EXPECT_EQ(loop.NextWaitMs(0), kWaitForever);
    FixedSource far(700);
    FixedSource never(kWaitForever);
    loop.Add(&far);
    loop.Add(&never);
    // Adding a source already present registers it once, which the single wait count confirms.
    loop.Add(&far);  // once only
    EXPECT_EQ(loop.NextWaitMs(0), 700u);
    // A timed step due at 50 ms, and never after that.
    loop.AddTimedStep([](uint32_t now) { return now < 50 ? 50 - now : kWaitForever; });
    EXPECT_EQ(loop.NextWaitMs(20), 30u);
    // After 50 ms the step is never due again, so the fixed source's 700 ms is nearest.
    EXPECT_EQ(loop.NextWaitMs(60), 700u);
    loop.Wait(0);
    EXPECT_EQ(far.waits, 1);
    EXPECT_EQ(never.waits, 1);
    loop.Remove(&far);
    // Only the never-due source and the spent step remain.
    EXPECT_EQ(loop.NextWaitMs(60), kWaitForever);
}

std::string Contents(const std::string& path) {
    // A missing file gives an empty string, which is how absent files are compared below.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Installer, EachStepRefusesWhatItMustAndTheOldFileStays) {
    struct Case {
        const char* name;
        const char* part;  // nullptr: no part file
        bool folderGone;   // the target's folder is missing
        bool ok;
        std::string cause;               // its start, after the scratch folder
        bool safe = false;               // a keeper of safe updates for the target is in force
        bool trialBlocked = false;       // the trial record cannot be written
        bool checking = false;           // trusted keys (here none could be loaded: all is refused)
        const char* streamed = nullptr;  // the bytes hashed during the download (nullptr: none)
        bool streamedElsewhere = false;  // ... read back from another file of the same size
        bool swapped = false;            // another file stands at the download's name by the install
    };
    // Streamed bytes that carry the signature magic, used to tell a streamed hash from a hash of
    // the file on disk.
    const char* const kMagic = kSignatureMagic.data();
    // In the first checking case on the streamed hash, the part holds only x's, yet the cause is
    // about a trailer, which only the streamed bytes can give: a streamed hash of the same size is
    // used in place of the file. The next two cases, with another size or another file, fall back
    // to the file and report not signed.
    const Case cases[] = {
        {"a whole file replaces the old one", "new", false, true, ""},
        {"an empty file is refused", "", false, false, "zero-byte file"},
        {"no part file at all", nullptr, false, false, "/TORVIX.EXE.download: No such file"},
        {"the rename fails", "new", true, false, "/gone/TORVIX.EXE: No such file"},
        {"safe: the old file is kept and the new one on trial", "new", false, true, "", true},
        {"safe: no trial record, no install", "new", false, false, "/TORVIX.EXE.trial.tmp: Is a directory",
         true, true},
        {"with checking on, an unsigned file is refused", "new", false, false,
         "no valid signature: not signed", false, false, true},
        {"the signature is checked after the size", "", false, false, "zero-byte file", false, false, true},
        {"safe and checking: a refused file starts no trial", "new", false, false,
         "no valid signature: not signed", true, false, true},
        {"checking: the hash taken while downloading stands for a file of its size",
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxx", false, false,
         "no valid signature: bad trailer: no signature length", false, false, true, kMagic},
        {"checking: a hash over another size is not used", "new", false, false,
         "no valid signature: not signed", false, false, true, kMagic},
        {"checking: a hash taken from another file of the same size is not used", "xxxx", false, false,
         "no valid signature: not signed", false, false, true, kMagic, true},
        {"a file swapped in at the download's name is not renamed into place", "new", false, false,
         "/TORVIX.EXE.download: replaced during the install", false, false, false, nullptr, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string part = dir.File("TORVIX.EXE.download");
        const std::string target = dir.File(c.folderGone ? "gone/TORVIX.EXE" : "TORVIX.EXE");
        // The old target is always present, so every failure can be checked to leave it in place.
        std::ofstream(dir.File("TORVIX.EXE")) << "old";
        if (c.part != nullptr) {
            std::ofstream(part) << c.part;
        }
        if (c.trialBlocked) {
            // A folder at the temporary trial name makes writing the trial record fail.
            mkdir(dir.File("TORVIX.EXE.trial.tmp").c_str(), 0755);
        }
        ReleaseKeeper keeper(target, true);
        UpdateTrust trust;
        std::string cause;
        if (c.checking) {
            // The key file cannot be loaded, yet checking stays on, so every file is refused.
            std::ofstream(dir.File("broken.pub")) << "not a key";
            EXPECT_FALSE(trust.Load(dir.Path(), &cause));
            ASSERT_TRUE(trust.CheckingOn());
        }
        // Without a part file the open fails and fd is negative, which the close below allows for.
        const int fd = open(part.c_str(), O_RDWR | O_CLOEXEC);
        const std::string elsewhere = dir.File("elsewhere");
        // Holds the same bytes as the part, so it has the same size but is a different file.
        std::ofstream(elsewhere) << (c.part != nullptr ? c.part : "");
        const int other = open(elsewhere.c_str(), O_RDONLY | O_CLOEXEC);
        PayloadHasher hasher;
        if (c.streamed != nullptr) {
            hasher.ResetFromFd(c.streamedElsewhere ? other : fd);
            hasher.Update(reinterpret_cast<const uint8_t*>(c.streamed), std::strlen(c.streamed));
        }
        const StreamedPayload streamed = hasher.Finish();
        if (c.swapped) {
            // The name now points to another file while fd still holds the downloaded one; the
            // install must notice this and refuse.
            ASSERT_EQ(rename(elsewhere.c_str(), part.c_str()), 0);
        }
        EXPECT_EQ(
            InstallDownloadedFile(fd, part, target, &cause,
                                  {&trust, c.streamed ? &streamed : nullptr, c.safe ? &keeper : nullptr}),
            c.ok);
        close(other);
        if (fd >= 0) {
            close(fd);
        }
        // A trial record exists only after a successful safe install.
        EXPECT_EQ(access(dir.File("TORVIX.EXE.trial").c_str(), F_OK) == 0, c.safe && c.ok);
        if (c.ok) {
            EXPECT_EQ(Contents(target), "new");
            struct stat info {};
            // The installed file must end up with mode 0755.
            EXPECT_EQ(stat(target.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u, 0755u);
            EXPECT_NE(access(part.c_str(), F_OK), 0);
            // Only a safe install keeps the old file as TORVIX.EXE.previous; otherwise that file
            // is absent and reads as empty.
            EXPECT_EQ(Contents(dir.File("TORVIX.EXE.previous")), c.safe ? "old" : "");
        } else {
            EXPECT_EQ(Contents(dir.File("TORVIX.EXE")), "old");
            // A cause beginning with a slash is a path relative to the scratch folder and is
            // prefixed with it before the prefix test.
            const std::string expected = c.cause[0] == '/' ? dir.Path() + c.cause : c.cause;
            EXPECT_EQ(cause.rfind(expected, 0), 0u) << cause;
        }
    }
    std::string cause;
    // Syncing the folder of a path whose folder does not exist fails, and the cause starts with
    // that folder.
    EXPECT_FALSE(SyncFolderOf("/nonexistent-folder/TORVIX.EXE", &cause));
    EXPECT_EQ(cause.rfind("/nonexistent-folder: ", 0), 0u) << cause;
}
}  // namespace
