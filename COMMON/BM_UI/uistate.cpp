/*
 * Holds the process-wide UI state in a function-local static, creates the backend lazily on first
 * use, and tears state down in a fixed order. Every backend access goes through Backend(), which
 * makes sure one exists first. Clear empties all layer state but keeps the backend, while the
 * destructor and DropBackendForTests also release it.
 */
#include "COMMON/BM_UI/uistate.h"

#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <utility>

#include "COMMON/BM_OS/journalstream.h"
#include "COMMON/BM_UI/backendchoice.h"
#include "COMMON/BM_UI/canvasinternal.h"
#include "COMMON/BM_UI/uireport.h"

UiState& Ui() {
    static UiState state;
    return state;
}

// Clear runs while the backend still exists, so a shown tray icon can be withdrawn; the backend
// goes before cairo's and fontconfig's static data.
UiState::~UiState() {
    Clear();
    backend.reset();
    // Font caches would otherwise outlive the process's last use and show up as leaks.
    cairo_debug_reset_static_data();
    FcFini();
}

void UiState::Clear() {
    // A present tray is reported removed to the backend before its surface is released.
    if (tray.present && backend) {
        tray.present = false;
        backend->TrayChanged(false, nullptr);
    }
    if (tray.iconSurface) {
        cairo_surface_destroy(tray.iconSurface);
    }
    tray = TrayIconState{};
    // Canvases refer to windows, so the canvases are destroyed before the windows.
    DestroyAllGdi();  // canvases refer to windows: they go first
    DestroyAllWindows();
    remotes.clear();
    classes.clear();
    queue.clear();
    quitRequested = false;
    quitCode = 0;
    DestroyAllMenus();
    DestroyAllIcons();
    lastMenu = MenuRecord{};
    currentCursor = nullptr;
    menuTimeoutMs = 0;
    injected.Clear();
}

void EnsureBackend(bool quiet) {
    UiState& ui = Ui();
    if (ui.backend) {
        return;
    }
    BackendChoice choice = ChooseBackend();
    for (const Said& note : choice.notes) {
        if (!(quiet && !choice.problem.empty())) {
            UiReport(note);
        }
    }
    ui.backend = std::move(choice.backend);
    ui.backendProblem = std::move(choice.problem);
}

UiBackend& Backend() {
    EnsureBackend(false);
    return *Ui().backend;
}

// A linear search by pointer, so the handle of a destroyed window gives nullptr.
BmWindow* LocalWindow(HWND hwnd) {
    if (!hwnd) {
        return nullptr;
    }
    for (auto& w : Ui().windows) {
        if (w.get() == hwnd) {
            return w.get();
        }
    }
    return nullptr;
}

bool IsRemoteWindow(HWND hwnd) {
    if (!hwnd) {
        return false;
    }
    for (auto& [path, w] : Ui().remotes) {
        if (w.get() == hwnd) {
            return true;
        }
    }
    return false;
}

void UiReport(const Said& said) {
    std::fflush(stderr);  // after what stdio still holds
    WriteStderrSaid(said.text, said.priority);
}

// Unlike ResetUiForTests, this also drops the backend and its problem, so the next Backend() call
// chooses again.
void DropBackendForTests() {
    Ui().Clear();
    Ui().backend.reset();
    Ui().backendProblem.clear();
}
