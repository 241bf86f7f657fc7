/*
 * Turns QUILLON_UI, WAYLAND_DISPLAY and DISPLAY into an ordered list of backends, then opens them
 * in that order. PlanBackends works only on its arguments. ChooseBackend reads the environment,
 * passes it to PlanBackends, and tries each planned backend until one opens. For each failure that
 * has a successor, it records a note naming the next backend. When the backend that QUILLON_UI
 * named fails, it also sets a problem line. Every plan ends with headless.
 */
#include "COMMON/BM_UI/backendchoice.h"

#include <cstdlib>
#include <cstring>

namespace {
// An empty value counts as unset, so QUILLON_UI="" plans exactly as if the variable were absent.
bool IsSet(const char* value) {
    return value != nullptr && *value != '\0';
}

// Headless breaks out of the switch, so it and any value outside the enum both read "headless".
const char* Title(BackendKind kind) {
    switch (kind) {
        case BackendKind::Wayland:
            return "Wayland";
        case BackendKind::X11:
            return "X11";
        case BackendKind::Headless:
            break;
    }
    return "headless";
}

// The configuration line for a named backend that failed.
std::string NamedProblem(BackendKind kind, const std::string& why) {
    // An X11 failure with DISPLAY unset gets its own line, which carries neither a display nor the
    // cause.
    if (kind == BackendKind::X11) {
        const char* display = std::getenv("DISPLAY");
        if (!IsSet(display)) {
            return Fill(says::kUiNamedX11WithoutDisplay).text;
        }
        return Fill(says::kUiNamedX11Unusable, {{"display", display}, {"why", why}}).text;
    }
    return Fill(says::kUiNamedWaylandUnusable, {{"why", why}}).text;
}
}  // namespace

std::vector<BackendKind> PlanBackends(const char* ui, const char* waylandDisplay, const char* display,
                                      bool* named, Said* note) {
    *named = false;
    *note = Said{};
    // An explicit "headless" leaves *named false, so the plan has no named backend whose failure
    // could become a problem line.
    if (IsSet(ui)) {
        if (std::strcmp(ui, "headless") == 0) {
            return {BackendKind::Headless};
        }
        if (std::strcmp(ui, "x11") == 0) {
            *named = true;
            return {BackendKind::X11, BackendKind::Headless};
        }
        if (std::strcmp(ui, "wayland") == 0) {
            *named = true;
            return {BackendKind::Wayland, BackendKind::Headless};
        }
        *note = Fill(says::kUiUnknownBackend);
    }
    std::vector<BackendKind> plan;
    if (IsSet(waylandDisplay)) {
        plan.push_back(BackendKind::Wayland);
    }
    if (IsSet(display)) {
        plan.push_back(BackendKind::X11);
    }
    plan.push_back(BackendKind::Headless);
    return plan;
}

BackendChoice ChooseBackend() {
    BackendChoice choice;
    bool named = false;
    Said note;
    const std::vector<BackendKind> plan = PlanBackends(
        std::getenv("QUILLON_UI"), std::getenv("WAYLAND_DISPLAY"), std::getenv("DISPLAY"), &named, &note);
    if (!note.text.empty()) {
        choice.notes.push_back(note);
    }
    // The `!choice.backend` test stops the loop at the first backend that opens, so later entries
    // are never opened.
    for (size_t i = 0; i < plan.size() && !choice.backend; ++i) {
        std::string why;
        switch (plan[i]) {
            case BackendKind::Wayland:
                choice.backend = MakeWaylandBackend(&why);
                break;
            case BackendKind::X11:
                choice.backend = MakeX11Backend(&why);
                break;
            case BackendKind::Headless:
                choice.backend = MakeHeadlessBackend();
                break;
        }
        // A note is written only when another entry follows, because its text names the backend
        // that comes next.
        if (!choice.backend && i + 1 < plan.size()) {
            const BackendKind next = plan[i + 1];
            choice.notes.push_back(
                next == BackendKind::Headless
                    ? Fill(says::kUiBackendPassedOverForHeadless, {{"backend", Title(plan[i])}, {"why", why}})
                    : Fill(says::kUiBackendPassedOver,
                           {{"backend", Title(plan[i])}, {"why", why}, {"next", Title(next)}}));
            // A named backend is always plan[0], so only its failure becomes the configuration
            // problem.
            if (named && i == 0) {
                choice.problem = NamedProblem(plan[i], why);
            }
        }
    }
    return choice;
}
