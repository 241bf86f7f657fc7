// Window classes and top-level windows: creation (WM_CREATE sent synchronously), text, showing,
// invalidation and the backing image every window paints into.
#include <algorithm>

#include "COMMON/BM_UI/canvasinternal.h"
#include "COMMON/BM_UI/crossprocess.h"
#include "COMMON/BM_UI/uireport.h"
#include "COMMON/BM_UI/uistate.h"
#include "COMMON/BM_UI/uitext.h"

namespace {
// Caps every side and coordinate that InitialRect accepts, so x + width stays far inside int32_t.
constexpr int32_t kMaxWindowSide = 10000;

// Looks a class up by exact name in registration order and returns null when none matches.
WindowClass* FindClass(const std::u16string& name) {
    for (auto& c : Ui().classes) {
        if (c.name == name) {
            return &c;
        }
    }
    return nullptr;
}

// There is no frame, so the client area is the whole window with its origin at 0,0.
RECT WholeWindow(const BmWindow& w) {
    return RECT{0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top};
}

// A null pointer gives an empty string; otherwise the text is counted up to its terminator.
std::u16string Text(const char16_t* s) {
    return s ? std::u16string(s, Utf16Length(s)) : std::u16string();
}

// Resolves CW_USEDEFAULT and out-of-range sizes against the work area.
RECT InitialRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    const RECT work = Backend().WorkArea();
    // x decides both coordinates: CW_USEDEFAULT in x puts the window at the work area's corner
    // whatever y holds. The width test works the same way for height.
    if (x == CW_USEDEFAULT) {
        x = work.left;
        y = work.top;
    }
    if (width == CW_USEDEFAULT) {
        width = work.right - work.left;
        height = work.bottom - work.top;
    }
    // Example: a width of 20000 becomes 10000, a width of 0 becomes 1, and an x of -50000 becomes
    // -10000.
    width = std::clamp(width, 1, kMaxWindowSide);
    height = std::clamp(height, 1, kMaxWindowSide);
    x = std::clamp(x, -kMaxWindowSide, kMaxWindowSide);
    y = std::clamp(y, -kMaxWindowSide, kMaxWindowSide);
    return RECT{x, y, x + width, y + height};
}

// The native handle is zeroed and the surface nulled, so nothing is freed twice if this runs
// again.
void ReleaseWindow(BmWindow& w) {
    CloseWindowSocket(w);
    Backend().DestroyNative(w.native);
    w.native = 0;
    if (w.surface) {
        cairo_surface_destroy(w.surface);
        w.surface = nullptr;
    }
}

}  // namespace

// Tears down every window without sending WM_DESTROY. The native side is skipped when no backend
// exists, and clearing the list frees each BmWindow.
void DestroyAllWindows() {
    UiState& ui = Ui();
    for (auto& w : ui.windows) {
        CloseWindowSocket(*w);
        if (ui.backend) {
            ui.backend->DestroyNative(w->native);
            w->native = 0;
        }
        if (w->surface) {
            cairo_surface_destroy(w->surface);
        }
    }
    ui.windows.clear();
}

namespace {
// Queued messages for the window are dropped first, so none is later dispatched to a freed
// pointer. Then its tray entry and native resources go, and only last is the BmWindow freed by
// erasing its owner.
void RemoveWindow(BmWindow* w) {
    UiState& ui = Ui();
    std::erase_if(ui.queue, [w](const MSG& m) { return m.hwnd == w; });
    DropTrayOf(w);
    ReleaseWindow(*w);
    std::erase_if(ui.windows, [w](const std::unique_ptr<BmWindow>& p) { return p.get() == w; });
}

// A pop-up window over the whole work area is the program's kiosk window: it asks for the whole
// screen, so that a window manager draws no caption and no panel stays in front of it.
bool IsKioskWindow(uint32_t style, const RECT& rect) {
    // Example: with a work area of 0,0-1920,1040, a WS_POPUP window at 0,0 sized 1920x1080 counts.
    // A window without WS_POPUP never counts.
    const RECT work = Backend().WorkArea();
    return (style & WS_POPUP) != 0 && rect.left <= work.left && rect.top <= work.top &&
           rect.right >= work.right && rect.bottom >= work.bottom;
}

std::string Describe(const BmWindow& w) {
    return "\"" + Utf16ToUtf8(w.title) + "\"";
}
}  // namespace

// Rejects a missing structure, procedure or name, and any name already registered, so the first
// registration of a name stands.
ATOM RegisterClassW(const WNDCLASSW* wc) {
    if (!wc || !wc->lpfnWndProc || !wc->lpszClassName || !wc->lpszClassName[0]) {
        return 0;
    }
    std::u16string name = Text(wc->lpszClassName);
    if (FindClass(name)) {
        return 0;
    }
    Ui().classes.push_back(WindowClass{name, wc->lpfnWndProc, wc->hbrBackground, wc->style});
    // The atom is 0xC000 plus the number of classes kept to 14 bits, for example 0xC001 after the
    // first registration.
    return static_cast<ATOM>(0xC000 + (Ui().classes.size() & 0x3FFF));
}

// The class must exist, and both the backing image and the native window must be made. The window
// is then listed and its socket opened before WM_CREATE, so the procedure can already treat it as
// a window. A -1 from WM_CREATE removes it again and returns null.
HWND CreateWindowExW(DWORD exStyle, const char16_t* className, const char16_t* title, uint32_t style,
                     int32_t x, int32_t y, int32_t width, int32_t height, HWND parent, HMENU menu,
                     HINSTANCE instance, void* param) {
    WindowClass* cls = className ? FindClass(Text(className)) : nullptr;
    if (!cls) {
        return nullptr;
    }
    UiState& ui = Ui();
    auto owned = std::make_unique<BmWindow>();
    BmWindow* w = owned.get();
    w->className = cls->name;
    w->title = Text(title);
    w->proc = cls->proc;
    w->background = cls->background;
    w->style = style;
    w->rect = InitialRect(x, y, width, height);
    w->serial = ui.nextSerial++;
    // If the image was made but CreateNative failed, the image is freed here, because the window
    // was never listed and owned frees only the BmWindow.
    if (!WindowSurface(*w) || !Backend().CreateNative(w, w->rect, w->className, w->title, &w->native)) {
        if (w->surface) {
            cairo_surface_destroy(w->surface);
        }
        return nullptr;
    }
    ui.windows.push_back(std::move(owned));
    OpenWindowSocket(*w);
    if (IsKioskWindow(style, w->rect)) {
        Backend().SetFullScreen(w->native);
    }

    // The fields follow CREATESTRUCTW's order, which lists cy, cx, y, x: height before width, and
    // top before left.
    CREATESTRUCTW cs{param,
                     instance,
                     menu,
                     parent,
                     w->rect.bottom - w->rect.top,
                     w->rect.right - w->rect.left,
                     w->rect.top,
                     w->rect.left,
                     style,
                     title,
                     className,
                     exStyle};
    if (w->proc(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyCanvasesOf(w);
        RemoveWindow(w);
        return nullptr;
    }
    // LocalWindow is asked again because the procedure may have destroyed the window during
    // WM_CREATE, in which case null is returned.
    if (LocalWindow(w) && (style & WS_VISIBLE)) {
        ShowWindow(w, SW_SHOW);
    }
    return LocalWindow(w);
}

// The window is hidden before WM_DESTROY, so the procedure already sees it as invisible.
BOOL DestroyWindow(HWND hwnd) {
    BmWindow* w = LocalWindow(hwnd);
    if (!w) {
        return FALSE;
    }
    if (w->visible) {
        Backend().SetVisible(w->native, false);
        w->visible = false;
    }
    w->proc(w, WM_DESTROY, 0, 0);
    if (LocalWindow(w)) {  // the procedure may have destroyed it already
        DestroyCanvasesOf(w);
        RemoveWindow(w);
    }
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    return LocalWindow(hwnd) || IsRemoteWindow(hwnd) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
    BmWindow* w = LocalWindow(hwnd);
    return w && w->visible ? TRUE : FALSE;
}

// Only close, paint and erase-background get default handling; every other message returns 0.
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps{};
            if (BeginPaint(hwnd, &ps)) {
                EndPaint(hwnd, &ps);
            }
            return 0;
        }
        // wParam carries the device context. The result is 1 when the class brush filled the whole
        // window, and 0 when there is no brush.
        case WM_ERASEBKGND: {
            BmWindow* w = LocalWindow(hwnd);
            if (!w || !w->background) {
                return 0;
            }
            RECT all = WholeWindow(*w);
            FillRect(reinterpret_cast<HDC>(wParam), &all, w->background);
            return 1;
        }
        default:
            return 0;
    }
}

BOOL SetWindowTextW(HWND hwnd, const char16_t* text) {
    BmWindow* w = LocalWindow(hwnd);
    if (!w) {
        return FALSE;
    }
    w->title = Text(text);
    Backend().SetTitle(w->native, w->title);
    return TRUE;
}

// Copies at most maxCount - 1 units and always adds the terminator. Example: a 10-unit title into
// a buffer of 4 copies 3 units and returns 3.
int32_t GetWindowTextW(HWND hwnd, char16_t* buffer, int32_t maxCount) {
    BmWindow* w = LocalWindow(hwnd);
    if (!w || !buffer || maxCount <= 0) {
        return 0;
    }
    const size_t n = std::min(w->title.size(), static_cast<size_t>(maxCount - 1));
    std::copy_n(w->title.data(), n, buffer);
    buffer[n] = 0;
    return static_cast<int32_t>(n);
}

// Every command except SW_HIDE and SW_MINIMIZE shows the window. The backend call, the report and
// the invalidation happen only on a real change, and a newly shown window is marked for a full
// repaint with erase. The result is the visibility before the call.
BOOL ShowWindow(HWND hwnd, int32_t command) {
    BmWindow* w = LocalWindow(hwnd);
    if (!w) {
        return FALSE;
    }
    const bool wasVisible = w->visible;
    const bool show = command != SW_HIDE && command != SW_MINIMIZE;
    if (show != wasVisible) {
        w->visible = show;
        Backend().SetVisible(w->native, show);
        UiReport(Fill(show ? says::kWindowShown : says::kWindowHidden, {{"window", Describe(*w)}}));
        if (show) {
            InvalidateRect(w, nullptr, TRUE);
        }
    }
    return wasVisible ? TRUE : FALSE;
}

// Paints synchronously only when something is invalid and the window is visible.
BOOL UpdateWindow(HWND hwnd) {
    BmWindow* w = LocalWindow(hwnd);
    if (!w) {
        return FALSE;
    }
    if (w->invalid && w->visible) {
        w->proc(w, WM_PAINT, 0, 0);
    }
    return TRUE;
}

BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL erase) {
    BmWindow* w = LocalWindow(hwnd);
    if (!w) {
        return FALSE;
    }
    // The whole window is repainted whatever the rectangle: the launcher's painting is cheap and
    // always draws everything.
    w->invalid = true;
    // erase only accumulates: a later call with FALSE does not cancel an earlier request.
    // ValidateRect is what clears it.
    w->erase = w->erase || erase;
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT*) {
    BmWindow* w = LocalWindow(hwnd);
    if (!w) {
        return FALSE;
    }
    w->invalid = false;
    w->erase = false;
    return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    BmWindow* w = LocalWindow(hwnd);
    if (!w || !rect) {
        return FALSE;
    }
    *rect = w->rect;
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
    BmWindow* w = LocalWindow(hwnd);
    if (!w || !rect) {
        return FALSE;
    }
    *rect = WholeWindow(*w);
    return TRUE;
}

// A null class or title matches anything among this process's windows, and the first match in
// creation order wins.
HWND FindWindowW(const char16_t* className, const char16_t* title) {
    Backend();
    const std::u16string cls = Text(className);
    const std::u16string ttl = Text(title);
    for (auto& w : Ui().windows) {
        if ((!className || w->className == cls) && (!title || w->title == ttl)) {
            return w.get();
        }
    }
    if (!className || !title) {
        return nullptr;  // other processes' windows are found by their exact class and title
    }
    return FindRemoteWindow(cls, ttl);
}

BOOL SetForegroundWindow(HWND hwnd) {
    BmWindow* w = LocalWindow(hwnd);
    if (!w) {
        return FALSE;
    }
    Backend().Raise(w->native, w->visible);
    return TRUE;
}

// Returns the current image when its size already matches. Otherwise it makes a new image, fills
// it black and copies the old contents to the top-left, so a resize keeps what was drawn and shows
// black in any new area. On failure the old image stays and null is returned.
cairo_surface_t* WindowSurface(BmWindow& w) {
    const int32_t width = w.rect.right - w.rect.left;
    const int32_t height = w.rect.bottom - w.rect.top;
    if (w.surface && cairo_image_surface_get_width(w.surface) == width &&
        cairo_image_surface_get_height(w.surface) == height) {
        return w.surface;
    }
    cairo_surface_t* s = CreatePixelSurface(width, height);
    if (!s) {
        return nullptr;
    }
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    if (w.surface) {
        cairo_set_source_surface(cr, w.surface, 0, 0);
        cairo_paint(cr);
        cairo_surface_destroy(w.surface);
    }
    cairo_destroy(cr);
    w.surface = s;
    return s;
}

// Empty or inverted rectangles are ignored. A move alone only updates the rect, while a change of
// size also makes a new image and asks for a full repaint.
void MoveWindowFromBackend(HWND hwnd, const RECT& rect) {
    BmWindow* window = LocalWindow(hwnd);
    if (!window) {
        return;
    }
    BmWindow& w = *window;
    const bool resized = rect.right - rect.left != w.rect.right - w.rect.left ||
                         rect.bottom - rect.top != w.rect.bottom - w.rect.top;
    if (rect.right <= rect.left || rect.bottom <= rect.top) {
        return;
    }
    w.rect = rect;
    if (resized) {
        WindowSurface(w);
        InvalidateRect(&w, nullptr, TRUE);
    }
}
