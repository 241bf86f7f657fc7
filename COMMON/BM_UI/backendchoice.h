// The one place that chooses the window-system backend: QUILLON_UI (wayland, x11, headless);
// unset, Wayland when WAYLAND_DISPLAY is set, else X11 when DISPLAY is set, else headless.
// Internal to COMMON/BM_UI (uistate.cpp calls it when the layer is first used).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "COMMON/BM_TEXT/saying.h"
#include "COMMON/BM_UI/uibackend.h"

enum class BackendKind { Wayland, X11, Headless };

// The backends to try, in order (the last is always headless), for these values of QUILLON_UI,
// WAYLAND_DISPLAY and DISPLAY (nullptr: unset). *named is set when QUILLON_UI names the first
// one, so that its failure is a configuration error; *note receives a line about an unknown
// QUILLON_UI (an empty text otherwise).
std::vector<BackendKind> PlanBackends(const char* ui, const char* waylandDisplay, const char* display,
                                      bool* named, Said* note);

struct BackendChoice {
    std::unique_ptr<UiBackend> backend;  // never null: headless at worst
    std::vector<Said> notes;             // lines for standard error: why a backend was passed over
    // QUILLON_UI named a backend that cannot be used: one line naming the variable, its value and
    // the cause (the backend is then headless and `notes` says so too). "" otherwise.
    std::string problem;
};

// Reads the environment and opens the first backend of the plan that works. Blocks only for the
// connection attempts.
BackendChoice ChooseBackend();
