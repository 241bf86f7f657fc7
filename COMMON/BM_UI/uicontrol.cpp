// Injection and observation for tests.
#include "COMMON/BM_UI/uicontrol.h"

#include "COMMON/BM_UI/canvasinternal.h"
#include "COMMON/BM_UI/uistate.h"

std::string UiBackendName() {
    return Backend().Name();
}

std::string ChooseUiBackend() {
    // Quiet: when the choice has a problem its notes are not printed, and the problem is returned
    // instead.
    EnsureBackend(true);
    return Ui().backendProblem;
}

void InjectMenuChoiceId(uintptr_t id) {
    Ui().injected.PushChoice({InjectedInput::MenuChoice::Kind::Id, id, {}});
}

void InjectMenuChoiceText(const std::string& textUtf8) {
    Ui().injected.PushChoice({InjectedInput::MenuChoice::Kind::Text, 0, textUtf8});
}

void InjectMenuDismiss() {
    Ui().injected.PushChoice({InjectedInput::MenuChoice::Kind::Dismiss, 0, {}});
}

void ClearInjectedMenuChoices() {
    Ui().injected.ClearChoices();
}

BOOL InjectTap(HWND hwnd, int32_t x, int32_t y) {
    BmWindow* w = LocalWindow(hwnd);
    if (!w) {
        return FALSE;
    }
    // The cursor is kept in screen coordinates, e.g. window point (10, 20) in a window at left
    // 100, top 50 is stored as (110, 70).
    Ui().injected.SetCursor(POINT{w->rect.left + x, w->rect.top + y});
    // lParam keeps the window-relative point.
    const LPARAM at = MAKELPARAM(x, y);
    return PostLocalMessage(w, WM_LBUTTONDOWN, MK_LBUTTON, at) && PostLocalMessage(w, WM_LBUTTONUP, 0, at)
               ? TRUE
               : FALSE;
}

COLORREF WindowPixel(HWND hwnd, int32_t x, int32_t y) {
    BmWindow* w = LocalWindow(hwnd);
    return SurfacePixel(w ? w->surface : nullptr, x, y);
}

BOOL SaveWindowPng(HWND hwnd, const std::string& path) {
    BmWindow* w = LocalWindow(hwnd);
    if (!w || !w->surface || path.empty()) {
        return FALSE;
    }
    // Flushed so that pending drawing reaches the pixels before cairo writes them out.
    cairo_surface_flush(w->surface);
    return cairo_surface_write_to_png(w->surface, path.c_str()) == CAIRO_STATUS_SUCCESS ? TRUE : FALSE;
}

void ResetUiForTests() {
    // Clears windows, menus, icons, tray and injected input, but keeps the backend.
    Ui().Clear();
}
