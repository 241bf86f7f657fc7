/*
 * Supports the in-process window tests. FakeTablet answers the launcher core's tablet operations
 * from public fields and records downloads and launches. LauncherWindowTest sets the headless
 * environment and private folders before resetting the UI layer, then builds the client, the
 * launcher core over it and the window over the core, in that order. TearDown destroys them in
 * reverse. StatusLines and Pump let a test read the window's log and run queued messages.
 */
#include "tests/QUILLON/support_window.h"

#include <sys/stat.h>

#include "COMMON/BM_UI/uicontrol.h"
#include "QUILLON/core/launchpacing.h"

std::string TextOf(BmString text) {
    return text.NarrowText();
}

bool FakeTablet::LocalVersion(BmString* text) {
    if (haveLocal) {
        // With no local version, *text is left untouched and false is returned.
        text->AssignNarrow(local.c_str());
    }
    return haveLocal;
}

bool FakeTablet::GatewayVersion(BmString* text) {
    if (haveGateway) {
        text->AssignNarrow(gateway.c_str());
    }
    return haveGateway;
}

bool FakeTablet::Download(StatusSink* sink) {
    ++downloads;
    (void)sink;
    return downloadOk;
}

bool FakeTablet::Launch(bool remote) {
    launches.push_back(remote);
    return launchOk;
}

void LauncherWindowTest::SetUp() {
    ASSERT_FALSE(dir_.Path().empty());
    root_ = dir_.File("root");
    const std::string run = dir_.File("run");
    // mkdir results are not checked; an existing folder is fine.
    mkdir(root_.c_str(), 0755);
    mkdir(run.c_str(), 0700);
    env_[0] = std::make_unique<EnvGuard>("QUILLON_UI", "headless");
    env_[1] = std::make_unique<EnvGuard>("QUILLON_RUNTIME_DIR", run);
    env_[2] = std::make_unique<EnvGuard>("QUILLON_ROOT", root_);
    env_[3] = std::make_unique<EnvGuard>("QUILLON_DISCOVERY", "127.255.255.255:9");
    // Runs after the environment guards, so the UI layer starts afresh under the headless backend.
    ResetUiForTests();
    client_ = std::make_unique<BmServer>();
    launcher_ = std::make_unique<Launcher>(client_.get());
    launcher_->SetTabletOps(&tablet_);
    launcher_->Pacing().Reset(0);  // no pauses unless a test asks for them
    window_ = std::make_unique<QuillonWnd>(*launcher_);
    ASSERT_TRUE(window_->CreateMainWindow(SW_SHOW));
    ASSERT_EQ(LiveWindow(), window_.get());
    window_->Tray().LoadIcons();
    window_->Tray().Add(Handle(), false);
}

void LauncherWindowTest::TearDown() {
    if (window_ != nullptr) {
        // The tray is removed while the window still exists. The window then goes before the core
        // it refers to, and the core before the client it was given.
        window_->Tray().Remove();
    }
    window_.reset();
    launcher_.reset();
    client_.reset();
    ResetUiForTests();
}

std::vector<std::string> LauncherWindowTest::StatusLines() const {
    std::vector<std::string> lines;
    // With no live window, no lines are returned rather than an error.
    if (LiveWindow() == nullptr) {
        return lines;
    }
    for (int32_t i = 0; i < LiveWindow()->StatusLineCount(); ++i) {
        lines.push_back(TextOf(LiveWindow()->StatusLineAt(i)));
    }
    return lines;
}

int LauncherWindowTest::Pump(int limit) {
    int handled = 0;
    MSG msg{};
    while (handled < limit && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&msg);
        ++handled;
        // WM_QUIT is dispatched and counted, then pumping stops so later messages stay queued.
        if (msg.message == WM_QUIT) {
            break;
        }
    }
    return handled;
}
