// The status window in-process on the headless backend: the log's 50-line cap, what is drawn
// where (read back by pixels), the panel rows, close and destroy, connection changes.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "COMMON/BM_OS/bmclock.h"
#include "COMMON/BM_TEXT/saying.h"
#include "COMMON/BM_UI/uicontrol.h"
#include "COMMON/BM_UTIL/bmassert.h"
#include "QUILLON/application.h"
#include "QUILLON/core/commandids.h"
#include "QUILLON/core/downloadprogress.h"
#include "QUILLON/core/tabletchild.h"
#include "QUILLON/quillon.h"
#include "QUILLON/status/statusecho.h"
#include "QUILLON/view/statusruns.h"
#include "tests/QUILLON/support_window.h"

namespace {
constexpr int32_t kWidth = 800;
constexpr int32_t kHeight = 480;  // the headless default screen
// The top of the lowest text band, where the newest log line is drawn: 480 - 19 = 461.
constexpr int32_t kNewestTop = kHeight - 19;

bool IsStatusGreen(COLORREF c) {
    // Accepts a range of shades rather than one exact colour, so any pixel of the status text
    // whose green is high and whose red and blue are lower counts.
    return GetGValue(c) > 150 && GetRValue(c) < 160 && GetBValue(c) < 160;
}

// Whether any pixel of the band of text rows starting at `top` is drawn in the status colour.
bool BandHasGreen(HWND hwnd, int32_t top) {
    // Scans one row pitch down from top, cut off at the screen's bottom, and only the left half of
    // the width. It stops at the first green pixel.
    for (int32_t y = top; y < top + QuillonWnd::kRowPitch && y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth / 2; ++x) {
            if (IsStatusGreen(WindowPixel(hwnd, x, y))) {
                return true;
            }
        }
    }
    return false;
}

// The pixels of rows top..bottom-1, all columns.
std::vector<COLORREF> Band(HWND hwnd, int32_t top, int32_t bottom) {
    // Pixels in row order, so two bands taken before and after a change can be compared with ==.
    std::vector<COLORREF> pixels;
    for (int32_t y = top; y < bottom; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            pixels.push_back(WindowPixel(hwnd, x, y));
        }
    }
    return pixels;
}

using StatusWindow = LauncherWindowTest;

TEST_F(StatusWindow, KeepsTheNewestFiftyLines) {
    ASSERT_EQ(StatusLines(), std::vector<std::string>{says::kLauncherStartup.text});
    for (int i = 1; i <= 60; ++i) {
        Window().AddStatusLine(BmString(("line " + std::to_string(i)).c_str()));
    }
    const auto lines = StatusLines();
    ASSERT_EQ(lines.size(), 50u);
    EXPECT_EQ(lines.front(), "line 11");
    EXPECT_EQ(lines.back(), "line 60");
}

TEST_F(StatusWindow, DrawsThePanelAndTheNewestLineLowest) {
    const int32_t rows = Window().InfoRowCount();
    // The panel's rows plus its 10-pixel bottom margin. The first pixel below that must already be
    // black.
    const int32_t panelBottom = QuillonWnd::kRowPitch * rows + 10;
    // Grey strip with yellow text, black below it.
    EXPECT_EQ(WindowPixel(Handle(), kWidth - 1, 1), RGB(128, 128, 128));
    EXPECT_EQ(WindowPixel(Handle(), kWidth - 1, panelBottom), RGB(0, 0, 0));
    bool yellow = false;
    // Looks for a yellow pixel in the first 100 columns of the top row, where the first label is
    // drawn.
    for (int32_t x = 0; x < 100 && !yellow; ++x) {
        for (int32_t y = 0; y < QuillonWnd::kRowPitch && !yellow; ++y) {
            const COLORREF c = WindowPixel(Handle(), x, y);
            yellow = GetRValue(c) > 200 && GetGValue(c) > 200 && GetBValue(c) < 100;
        }
    }
    EXPECT_TRUE(yellow) << "the first panel label is drawn in yellow";

    // "Quillon Startup" is the only line: in the lowest band, nothing above it.
    EXPECT_TRUE(BandHasGreen(Handle(), kNewestTop));
    EXPECT_FALSE(BandHasGreen(Handle(), kNewestTop - QuillonWnd::kRowPitch));

    // Two blank lines after it push it up two rows: the newest line is always lowest.
    Window().AddStatusLine(BmString(""));
    Window().AddStatusLine(BmString(" "));
    EXPECT_FALSE(BandHasGreen(Handle(), kNewestTop));
    EXPECT_FALSE(BandHasGreen(Handle(), kNewestTop - QuillonWnd::kRowPitch));
    EXPECT_TRUE(BandHasGreen(Handle(), kNewestTop - 2 * QuillonWnd::kRowPitch));

    // A run of equal lines is one row with its count after the text, so the line before the
    // run stays where it was; the stored log keeps every line.
    const auto rightmostGreen = [&](int32_t top) {
        int32_t right = -1;
        for (int32_t y = top; y < top + QuillonWnd::kRowPitch; ++y) {
            for (int32_t x = 0; x < kWidth; ++x) {
                right = IsStatusGreen(WindowPixel(Handle(), x, y)) ? std::max(right, x) : right;
            }
        }
        return right;
    };
    Window().AddStatusLine(BmString("Download failed (x): next try in 10 s"));
    Window().AddStatusLine(BmString("Ping From 127.0.0.1 GATEWAY\n"));
    // The rows from the bottom are now: Ping, the failure, " ", "", and the startup line, which is
    // 4 rows up.
    const int32_t single = rightmostGreen(kNewestTop);
    for (int i = 0; i < 40; ++i) {
        Window().AddStatusLine(BmString("Ping From 127.0.0.1 GATEWAY\n"));
    }
    // The 40 further Pings stay in one row and only add a count after its text. The stored log
    // holds 1 + 2 + 1 + 41 = 45 lines.
    EXPECT_GT(rightmostGreen(kNewestTop), single + 20) << "the count is drawn after the text";
    EXPECT_TRUE(BandHasGreen(Handle(), kNewestTop - QuillonWnd::kRowPitch));      // the failure, still there
    EXPECT_TRUE(BandHasGreen(Handle(), kNewestTop - 4 * QuillonWnd::kRowPitch));  // "Quillon Startup"
    EXPECT_FALSE(BandHasGreen(Handle(), kNewestTop - 5 * QuillonWnd::kRowPitch));
    EXPECT_EQ(StatusLines().size(), 45u);
    EXPECT_EQ(StatusLines().back(), "Ping From 127.0.0.1 GATEWAY\n");
}

TEST_F(StatusWindow, DrawsOnlyTheLinesThatFitBelowThePanel) {
    // The bottom of the panel's rows, without the margin.
    const int32_t panelText = QuillonWnd::kRowPitch * Window().InfoRowCount();
    for (int i = 0; i < 50; ++i) {
        // The lines alternate between two texts, so no run merges them and the 50 stored lines are
        // more than fit on screen.
        Window().AddStatusLine(BmString(("WWWWWWW" + std::to_string(i % 2)).c_str()));  // no runs
    }
    // The highest line drawn is the last baseline still below the panel's text; none above it.
    int32_t top = kNewestTop;
    // Walks up one pitch at a time from the newest band, for as long as the band above would still
    // start below the panel's text.
    while (top - QuillonWnd::kRowPitch > panelText) {
        top -= QuillonWnd::kRowPitch;
    }
    EXPECT_TRUE(BandHasGreen(Handle(), top));
    // Column 10, from just below the panel's margin down to the highest band drawn, must hold no
    // green, so no partly hidden line is drawn.
    for (int32_t y = QuillonWnd::kRowPitch * Window().InfoRowCount() + 11; y < top; ++y) {
        ASSERT_FALSE(IsStatusGreen(WindowPixel(Handle(), 10, y))) << "y " << y;
    }
}

TEST_F(StatusWindow, DownloadBarFollowsTheProgressTenTimesASecondAndGoesAtTheEnd) {
    // The manual clock starts at 5000 ms, and every step below moves it on purpose.
    ScopedManualClock clock(5000);
    const int32_t rowsBottom = QuillonWnd::kRowPitch * Window().InfoRowCount();
    const int32_t barY = rowsBottom + 5;  // the strip's bottom margin
    // The panel and the log are captured before the bar appears, to prove later that the bar moves
    // neither of them.
    const auto rows = Band(Handle(), 0, rowsBottom);
    const auto log = Band(Handle(), rowsBottom + 10, kHeight);
    const COLORREF grey = RGB(128, 128, 128);
    {
        WindowDownloadProgress progress(&Window());
        // The first report draws the track at once. A report 50 ms later is not drawn; the one at
        // 100 ms draws the bar up to the middle, since 1000 of 2000 is half of 800 pixels.
        progress.OnProgress(0, 2000);
        EXPECT_EQ(WindowPixel(Handle(), 1, barY), QuillonWnd::kProgressTrackColor) << "shown at once";
        clock->Advance(50);
        progress.OnProgress(1000, 2000);
        EXPECT_EQ(WindowPixel(Handle(), 1, barY), QuillonWnd::kProgressTrackColor) << "not yet repainted";
        clock->Advance(50);
        progress.OnProgress(1000, 2000);
        EXPECT_EQ(WindowPixel(Handle(), kWidth / 2 - 2, barY), QuillonWnd::kStatusTextColor);
        EXPECT_EQ(WindowPixel(Handle(), kWidth / 2 + 2, barY), QuillonWnd::kProgressTrackColor);
        EXPECT_EQ(WindowPixel(Handle(), kWidth - 1, rowsBottom), grey) << "the bar leaves the strip's edge";
        EXPECT_EQ(Band(Handle(), 0, rowsBottom), rows) << "the panel rows keep their place";
        EXPECT_EQ(Band(Handle(), rowsBottom + 10, kHeight), log) << "the log keeps its place";
        clock->Advance(100);
        // 3000 of 2000 is ignored: the bar stays at the middle rather than filling the width.
        progress.OnProgress(3000, 2000);  // beyond the total: not believed
        EXPECT_EQ(WindowPixel(Handle(), kWidth / 2 + 2, barY), QuillonWnd::kProgressTrackColor);
    }
    // Leaving the scope destroys the progress object, which removes the bar and leaves the strip
    // grey again.
    for (int32_t x : {0, kWidth / 2, kWidth - 1}) {
        EXPECT_EQ(WindowPixel(Handle(), x, barY), grey) << "gone at x " << x;
    }
    EXPECT_EQ(Band(Handle(), 0, rowsBottom), rows);
}

TEST(DownloadProgressLines, ATenthAtATimeOnceADownloadOutlastsTwoSeconds) {
    // The percent is truncated to a whole number, while megabytes are counted in units of 10^6
    // bytes with one decimal. 10800000 of 27000000 gives 40 % and 10.8 of 27.0, and 49999 of
    // 2147483647 gives 0 % and 2147.5.
    EXPECT_EQ(WindowDownloadProgress::ProgressLine(10800000, 27000000), "download 40 % (10.8 of 27.0 MB)");
    EXPECT_EQ(WindowDownloadProgress::ProgressLine(49999, 2147483647), "download 0 % (0.0 of 2147.5 MB)");
    ScopedManualClock clock;
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        // With no window and the temporary file's descriptor, the lines go to the file only.
        WindowDownloadProgress progress(nullptr, fileno(out));
        progress.OnProgress(5000000, 10000000);  // within two seconds: quiet
        clock->Advance(WindowDownloadProgress::kQuietMs + 1);
        // After the quiet period, 5.4 MB of 10.0 is written as 54 %. 5.9 MB is the same tenth, 50
        // to 59 %, so it is skipped. 6.0 MB starts the next tenth and is written. A zero total and
        // a negative count write nothing.
        progress.OnProgress(5400000, 10000000);
        progress.OnProgress(5900000, 10000000);  // the same tenth
        progress.OnProgress(6000000, 10000000);
        progress.OnProgress(6000000, 0);
        progress.OnProgress(-1, 10000000);
    }
    std::rewind(out);
    char text[256] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, out);
    std::fclose(out);
    EXPECT_EQ(std::string(text, n), "download 54 % (5.4 of 10.0 MB)\ndownload 60 % (6.0 of 10.0 MB)\n");

    // Descriptor -1, so every write fails. The errno set just before must survive the call.
    WindowDownloadProgress broken(nullptr, -1);
    clock->Advance(WindowDownloadProgress::kQuietMs + 1);
    errno = ENOSPC;
    broken.OnProgress(5000000, 10000000);
    EXPECT_EQ(errno, ENOSPC) << "a failed line leaves the file's error for the caller";
}

TEST_F(StatusWindow, PanelRowsInTheirOrder) {
    const int32_t rows = Window().InfoRowCount();
    // Adapter rows come first, rows - 8 of them and at least one, followed by eight fixed rows in
    // the order listed below.
    ASSERT_GE(rows, 9);
    const int32_t adapters = rows - 8;
    for (int32_t i = 0; i < adapters; ++i) {
        EXPECT_EQ(TextOf(Window().InfoLabelAt(i)), "Local Adapter");
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Local Version", "UNKNOWN"},
        {"Gateway Version", "UNKNOWN"},
        {"Torvel running", "YES"},  // still unknown (-1) before the first pass
        {"Con Gateway", "NO"},
        {"QUILLON.EXE Version", "6.9 Build 114.0 Rel"},
        {"Build Date", __DATE__},
        {"Build Time", ""},
        {"Target CPU", ""}};
    for (size_t i = 0; i < expected.size(); ++i) {
        const int32_t row = adapters + static_cast<int32_t>(i);
        EXPECT_EQ(TextOf(Window().InfoLabelAt(row)), expected[i].first);
        if (!expected[i].second.empty()) {
            EXPECT_EQ(TextOf(Window().InfoValueAt(row)), expected[i].second);
        }
    }
    // The build time is eight characters, and the last row, the target CPU, is non-empty.
    EXPECT_EQ(TextOf(Window().InfoValueAt(rows - 2)).size(), 8u);  // hh:mm:ss
    EXPECT_FALSE(TextOf(Window().InfoValueAt(rows - 1)).empty());

    Core().appRunning = 0;
    Core().localVersion.AssignNarrow("1.0.12.305");
    // After appRunning and the local version change, a rebuild shows "NO" and the new version
    // without changing the number of rows.
    Window().RebuildInfoPanel();
    EXPECT_EQ(TextOf(Window().InfoValueAt(adapters)), "1.0.12.305");
    EXPECT_EQ(TextOf(Window().InfoValueAt(adapters + 2)), "NO");
    EXPECT_EQ(Window().InfoRowCount(), rows);
}

TEST_F(StatusWindow, CloseHidesAndDestroyEndsTheLoop) {
    ASSERT_TRUE(IsWindowVisible(Handle()));
    // Closing only hides the window; it stays the live window.
    SendMessageW(Handle(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(Handle()));
    EXPECT_NE(LiveWindow(), nullptr);

    // The tray tap brings it back; a tap-down alone does not.
    SendMessageW(Handle(), WM_TRAYNOTIFY, 1, WM_LBUTTONDOWN);
    EXPECT_FALSE(IsWindowVisible(Handle()));
    SendMessageW(Handle(), WM_TRAYNOTIFY, 1, WM_LBUTTONUP);
    EXPECT_TRUE(IsWindowVisible(Handle()));

    // Destroying the window clears both the live window and the core's view. It must also post a
    // quit, which the loop finds within at most 20 queued messages.
    SendMessageW(Handle(), WM_DESTROY, 0, 0);
    EXPECT_EQ(LiveWindow(), nullptr);
    EXPECT_EQ(Core().View(), nullptr);
    MSG msg{};
    bool quit = false;
    for (int i = 0; i < 20 && !quit && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
        DispatchMessageW(&msg);
        quit = msg.message == WM_QUIT;
    }
    EXPECT_TRUE(quit);
}

TEST_F(StatusWindow, ConnectionChangeShowsALineAndTheClientsOwnState) {
    ASSERT_EQ(CurrentTray().iconResourceId, 102);
    // Told "connected" while the client is not: the line follows the news, the icon the client.
    Window().OnConnectionChanged(true);
    EXPECT_EQ(StatusLines().back(), says::kConnected.text);
    EXPECT_EQ(CurrentTray().iconResourceId, 102);
    Window().OnConnectionChanged(false);
    EXPECT_EQ(StatusLines().back(), says::kDisconnected.text);
}

TEST_F(StatusWindow, StartupDefaultsShowsTheWindowAndTurnsMonitorModeOn) {
    Core().monitorMode = 0;
    ShowWindow(Handle(), SW_HIDE);
    // Adds its line, sets monitorMode to 1, and shows the hidden window.
    SendMessageW(Handle(), WM_COMMAND, IDM_STARTUP_DEFAULTS, 0);
    EXPECT_EQ(StatusLines().back(), says::kStartupDefaults.text);
    EXPECT_EQ(Core().monitorMode, 1);
    EXPECT_TRUE(IsWindowVisible(Handle()));
    // A command whose first parameter carries a high half is no command of ours.
    SendMessageW(Handle(), WM_COMMAND, (WPARAM{1} << 16) | IDM_MONITOR_MODE, 0);
    EXPECT_EQ(Core().monitorMode, 1);
    SendMessageW(Handle(), WM_COMMAND, IDM_MONITOR_MODE, 0);
    EXPECT_EQ(Core().monitorMode, 0);
}

TEST_F(StatusWindow, LinesAfterTheWindowIsGoneAreDropped) {
    SendMessageW(Handle(), WM_DESTROY, 0, 0);
    ASSERT_EQ(LiveWindow(), nullptr);
    // A second window that is not the live one stores nothing, so lines added after the destroy
    // are lost.
    QuillonWnd other(Core());  // not live: its lines go nowhere
    other.AddStatusLine(BmString("late"));
    EXPECT_EQ(other.StatusLineCount(), 0);
}

TEST(StatusEcho, OneStatusLineIsOneOutputLine) {
    // A trailing newline is dropped, and a newline inside the text becomes "?". One status line
    // therefore gives exactly one output line, and a lone newline gives an empty one.
    EXPECT_EQ(StatusEchoText(BmString("Ping From 10.0.0.5 HOUSE\n")), "Ping From 10.0.0.5 HOUSE");
    EXPECT_EQ(StatusEchoText(BmString(u"Startup Defaults")), says::kStartupDefaults.text);
    // A gateway's name is untrusted: embedded line breaks cannot forge further lines.
    EXPECT_EQ(StatusEchoText(BmString("Ping From 1.2.3.4 A\nTORVIX.EXE Started OK\n")),
              "Ping From 1.2.3.4 A?TORVIX.EXE Started OK");
    EXPECT_EQ(StatusEchoText(BmString("\n")), "");
    EXPECT_EQ(StatusEchoText(BmString(u"K\u00fcche \u20ac")),
              "K\xfc"
              "che \xe2\x82\xac");
}

// The first line of a run is written, and repeats are only counted. The count is written when
// another line comes, or when a tick or repeat arrives 60000 ms after the first repeat; that
// arrival closes the window. In the tick case the first repeat is at 200, so 60199 writes nothing
// and 60200 writes the count of 2.
TEST(StatusEcho, RepeatsAreCountedUntilAnotherLineOrAMinute) {
    struct Step {
        const char* line;  // nullptr: a tick only
        uint32_t at;
        int priority = kJournalInfo;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> written;
        std::vector<int> priorities;  // of the lines written; empty: not looked at
    };
    const Case cases[] = {
        {"different lines pass", {{"a", 0}, {"b", 1}, {"a", 2}}, {"a", "b", "a"}, {}},
        {"a run is counted when it ends",
         {{"w", 0}, {"w", 60}, {"w", 120}, {"x", 180}},
         {"w", "w (repeated 2 times)", "x"},
         {}},
        {"one repeat", {{"w", 0}, {"w", 1}, {"x", 2}}, {"w", "w (repeated 1 time)", "x"}, {}},
        {"a minute's count is written by a tick and starts again",
         {{"w", 100}, {"w", 200}, {"w", 300}, {nullptr, 60199}, {nullptr, 60200}, {"w", 60300}, {"x", 60400}},
         {"w", "w (repeated 2 times)", "w (repeated 1 time)", "x"},
         {}},
        {"or by the next repeat after the minute",
         {{"w", 0}, {"w", 10}, {"w", 60010}, {"w", 60020}},
         {"w", "w (repeated 2 times)"},
         {}},
        {"the clock wraps",
         {{"w", 0xFFFFFF00u}, {"w", 0xFFFFFFF0u}, {nullptr, 60000}},
         {"w", "w (repeated 1 time)"},
         {}},
        {"a count has the priority of the line it counts",
         {{says::kDisconnected.text, 0, kJournalWarning},
          {says::kDisconnected.text, 1, kJournalWarning},
          {says::kDisconnected.text, 2, kJournalWarning},
          {says::kWaitingForPing.text, 3, kJournalInfo},
          {says::kWaitingForPing.text, 4, kJournalInfo},
          {nullptr, 60004}},
         {says::kDisconnected.text, "Disconnected from gateway. (repeated 2 times)",
          "Waiting for ping response.", "Waiting for ping response. (repeated 1 time)"},
         {kJournalWarning, kJournalWarning, kJournalInfo, kJournalInfo}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> out;
        std::vector<int> priorities;
        // Collects each written line with its priority, to compare against the expected lists.
        RepeatCollapser echo([&](const std::string& line, int priority) {
            out.push_back(line);
            priorities.push_back(priority);
        });
        for (const Step& step : c.steps) {
            if (step.line != nullptr) {
                echo.Line(step.line, step.at, step.priority);
            } else {
                echo.Tick(step.at);
            }
        }
        EXPECT_EQ(out, c.written) << c.name;
        if (!c.priorities.empty()) {
            EXPECT_EQ(priorities, c.priorities) << c.name;
        }
    }
}

// Each line's priority is its entry's, whatever it reads: a gateway's name in a line without an
// entry cannot raise it, and a clean exit is no warning.
TEST(StatusEcho, JournalPriorityPerLineOnlyWhenStandardErrorIsTheJournal) {
    // A DownloadPause line whose cause is a signature message keeps the pause's own error
    // priority.
    const std::string signature =
        Fill(says::kNoValidSignature, {{"why", "unknown key 5C417BF1985B690E"}}).text;
    const std::string quickEnds = Fill(says::kQuickEndsReason, {{"times", "3"}, {"seconds", "10"}}).text;
    const struct {
        Said said;
        int priority;
    } cases[] = {
        {Fill(says::kCannotStartTorvix), kJournalError},
        {Fill(says::kDownloadError), kJournalError},
        {Fill(says::kDownloadPause, {{"cause", "TORVIX.EXE: connection closed"}, {"pause", "10 s"}}),
         kJournalError},
        {Fill(says::kDownloadFailed, {{"cause", "TORVIX.EXE: connection closed"}}), kJournalError},
        {Fill(says::kDownloadPause, {{"cause", signature}, {"pause", "20 s"}}), kJournalError},
        {Fill(says::kUpdateLoadError), kJournalError},
        {Fill(says::kRolledBack, {{"version", "2.0.0.7"}, {"reason", quickEnds}, {"previous", "1.0.0.1"}}),
         kJournalError},
        {Fill(says::kUpdateRefusedStartInstalled), kJournalError},
        {Fill(says::kOfferNotTakenKeeping,
              {{"version", "2.0.0.7"},
               {"why", Fill(says::kRolledBackBecause, {{"reason", quickEnds}}).text},
               {"installed", "1.0.0.1"}}),
         kJournalError},
        {Fill(says::kNoPreviousVersion, {{"version", "2.0.0.7"}, {"reason", quickEnds}}), kJournalError},
        {Fill(says::kRollBackFailed, {{"why", "/var/lib/quillon/TORVIX.EXE: No space left on device"}}),
         kJournalError},
        {Fill(says::kRefusedCountsAsMissing, {{"file", "TORVIX.EXE"}, {"cause", signature}}), kJournalError},
        {Fill(says::kKeysUnusable, {{"problem", "/etc/quillon/trusted-keys/a.pub: cannot be read"}}),
         kJournalError},
        {Fill(says::kTrialPassed, {{"version", "2.0.0.7"}}), kJournalInfo},
        {Fill(says::kVersionStillDiffers, {{"pause", "10 s"}}), kJournalWarning},
        {Fill(says::kStartPause, {{"seconds", "2"}, {"times", "3"}, {"pause", "40 s"}}), kJournalWarning},
        {Fill(says::kDisconnected), kJournalWarning},
        {Fill(says::kNoGatewayVersion), kJournalWarning},
        {DescribeEnd(TabletEnd{true, 9, 5000}), kJournalWarning},
        {DescribeEnd(TabletEnd{false, 1, 2000}), kJournalWarning},
        {DescribeEnd(TabletEnd{false, 0, 2000}), kJournalInfo},
        {DescribeEnd(TabletEnd{false, 10, 2000}), kJournalWarning},
        {Fill(says::kConnected), kJournalInfo},
        {Fill(says::kTorvixStarted), kJournalInfo},
        // A gateway's name in a discovery line cannot raise it.
        {Fill(says::kWaitingForPing), kJournalInfo},
        {Fill(says::kPingFrom,
              {{"address", "10.0.0.5"}, {"system", "X: back to 1: refused: next try in 1 s"}}),
         kJournalInfo},
        {Fill(says::kWrongSystem, {{"wanted", "refused"}}), kJournalInfo},
        {Fill(says::kDownloadProgress, {{"percent", "40"}, {"received", "10.8"}, {"total", "27.0"}}),
         kJournalInfo},
        // A line shown without an entry (StatusSink::ShowStatus): what it reads is no rule.
        {Said{"ERROR: refused: back to 1", kUnnamedLinePriority}, kJournalInfo},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.priority, c.said.priority) << c.said.text;
        // For the journal the line is prefixed with "<priority>". Otherwise it is returned
        // unchanged.
        EXPECT_EQ("<" + std::to_string(c.priority) + ">" + c.said.text, JournalLine(c.said, true));
        EXPECT_EQ(c.said.text, JournalLine(c.said, false));  // not the journal: byte for byte as ever
    }
    EXPECT_EQ("Torvix killed by signal 9 after 5 s", DescribeEnd(TabletEnd{true, 9, 5000}).text);
    EXPECT_EQ("Torvix exited with code 0 after 2 s", DescribeEnd(TabletEnd{false, 0, 2000}).text);

    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    struct stat st {};
    ASSERT_EQ(fstat(fileno(file), &st), 0);
    const std::string dev = std::to_string(st.st_dev);
    const std::string ino = std::to_string(st.st_ino);
    const struct {
        std::string value;
        bool journal;
    } streams[] = {{dev + ":" + ino, true},
                   {dev + ":" + std::to_string(st.st_ino + 1), false},
                   {std::to_string(st.st_dev + 1) + ":" + ino, false},
                   {dev + ":" + ino + "x", false},
                   {dev + ino, false},
                   {":" + ino, false},
                   {"", false}};
    for (const auto& s : streams) {
        EXPECT_EQ(s.journal, IsJournalStream(s.value.c_str(), fileno(file))) << s.value;
    }
    EXPECT_FALSE(IsJournalStream(nullptr, fileno(file)));
    std::fclose(file);
}

// StatusRuns merges consecutive equal lines into one row with a count. Case matters, and a line
// between two runs keeps them apart.
TEST(StatusRunsTest, ARunOfEqualLinesTakesOneRowWithItsCount) {
    struct Case {
        const char* name;
        std::vector<const char16_t*> lines;
        size_t maxRows;
        std::vector<std::pair<std::u16string, uint32_t>> rows;
    };
    const Case cases[] = {
        {"different lines keep a row each", {u"a", u"b", u"a"}, 50, {{u"a", 1}, {u"b", 1}, {u"a", 1}}},
        {"a run is one row",
         {u"Download failed (x): next try in 10 s", u"Disconnected from gateway.",
          u"Waiting for ping response.", u"Waiting for ping response.", u"Waiting for ping response."},
         50,
         {{u"Download failed (x): next try in 10 s", 1},
          {u"Disconnected from gateway.", 1},
          {u"Waiting for ping response.", 3}}},
        {"runs before and after another line stay apart",
         {u"w", u"w", u"x", u"w", u"w", u"w"},
         50,
         {{u"w", 2}, {u"x", 1}, {u"w", 3}}},
        {"the oldest rows go beyond the limit, however long the run",
         {u"a", u"b", u"c", u"c", u"c", u"c", u"d"},
         2,
         {{u"c", 4}, {u"d", 1}}},
        {"case matters", {u"w", u"W"}, 50, {{u"w", 1}, {u"W", 1}}},
    };
    for (const Case& c : cases) {
        StatusRuns runs(c.maxRows);
        for (const char16_t* line : c.lines) {
            runs.Add(BmString(line));
        }
        std::vector<std::pair<std::u16string, uint32_t>> rows;
        for (const StatusRuns::Row& row : runs.Rows()) {
            BmString text(row.text);
            rows.emplace_back(text.WideText(), row.count);
        }
        EXPECT_EQ(rows, c.rows) << c.name;
    }
    // Narrow and wide forms of the same text are one run.
    StatusRuns mixed(50);
    mixed.Add(BmString("Waiting for ping response."));
    mixed.Add(BmString(u"Waiting for ping response."));
    ASSERT_EQ(mixed.Rows().size(), 1u);
    EXPECT_EQ(mixed.Rows().front().count, 2u);
    // A count of 1 adds no suffix. Any larger count is appended after two spaces and a sign.
    EXPECT_EQ(std::u16string(StatusRuns::CountSuffix(1).WideText()), u"");
    EXPECT_EQ(std::u16string(StatusRuns::CountSuffix(37).WideText()), u"  \u00D737");
}
}  // namespace
