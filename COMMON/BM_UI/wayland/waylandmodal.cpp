// The pop-up menu and the message box under Wayland: drawn with the layer's canvas over the image
// of our shown window (the menu where it was asked for, the box centred), their choices by touch,
// pointer or keys. Without a shown window the box gets a window of its own.
#include <xkbcommon/xkbcommon-keysyms.h>

#include "COMMON/BM_OS/bmclock.h"
#include "COMMON/BM_OS/stopsignal.h"
#include "COMMON/BM_OS/waittick.h"
#include "COMMON/BM_UI/canvasinternal.h"
#include "COMMON/BM_UI/menulayout.h"
#include "COMMON/BM_UI/msgboxlayout.h"
#include "COMMON/BM_UI/wayland/waylandbackend.h"

namespace {
constexpr int kPollMs = 50;

bool Inside(const RECT& r, int32_t x, int32_t y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// A canvas of its own for the menu or the box.
struct Sheet {
    Sheet(int32_t width, int32_t height)
        : dc(CreateCompatibleDC(nullptr)), bitmap(CreateCompatibleBitmap(dc, width, height)) {
        SelectObject(dc, bitmap);
    }
    ~Sheet() {
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    Sheet(const Sheet&) = delete;
    Sheet& operator=(const Sheet&) = delete;
    HDC dc;
    HBITMAP bitmap;
};
}  // namespace

WaylandBackend::Window* WaylandBackend::ShownWindow() {
    Window* shown = nullptr;
    for (auto& [id, w] : windows_) {
        if (w->visible && w->hwnd && (!shown || w->shownAt > shown->shownAt)) {
            shown = w.get();
        }
    }
    return shown;
}

template <typename Handle>
bool WaylandBackend::RunModal(Window& w, uint32_t timeoutMs, Handle handle) {
    Modal modal;
    modal.surface = w.surface;
    Modal* outer = modal_;
    modal_ = &modal;
    const uint32_t start = GetTickCount();
    bool ended = false;
    while (!ended && WindowOf(modal.surface)) {  // a window that went away ends it
        WaitTick();                              // a person reading or choosing is no hang
        if ((timeoutMs && ElapsedSince(start) > timeoutMs) || StopRequested()) {
            break;  // SIGTERM must not wait for a person
        }
        ReadAndDispatch(kPollMs);
        for (size_t i = 0; i < modal.events.size() && !ended; ++i) {
            ended = !handle(modal.events[i]);
        }
        modal.events.clear();
    }
    modal_ = outer;
    return ended;
}

uintptr_t WaylandBackend::TrackMenu(const std::vector<BmMenuItem>& items, int32_t x, int32_t y, UINT flags,
                                    uint32_t timeoutMs) {
    Window* w = ShownWindow();
    if (!w) {
        return 0;
    }
    int32_t width = 0, height = 0;
    const std::vector<MenuLayoutItem> layout = LayoutMenu(items, &width, &height);
    const POINT at = PlaceMenu(x, y, flags, width, height, ScreenRect());
    Sheet sheet(width, height);
    int32_t highlight = -1;
    // The window may go while the menu runs (its procedure answers a close): found afresh each time.
    wl_surface* const surface = w->surface;
    auto redraw = [&] {
        DrawMenu(sheet.dc, items, layout, width, height, highlight);
        if (Window* shown = WindowOf(surface)) {
            SetOverlay(*shown, CanvasSurface(sheet.dc), at);
        }
    };
    redraw();

    uintptr_t chosen = 0;
    bool pressedInside = false;
    bool movedInside = false;
    RunModal(*w, timeoutMs, [&](const ModalEvent& e) {
        const int32_t px = e.x - at.x, py = e.y - at.y;
        const int32_t i = MenuItemAt(layout, px, py, width);
        const int32_t lit = i >= 0 && layout[static_cast<size_t>(i)].selectable ? i : -1;
        switch (e.kind) {
            case ModalEvent::Motion:
                movedInside = movedInside || i >= 0;
                if (lit != highlight) {
                    highlight = lit;
                    redraw();
                }
                return true;
            case ModalEvent::Press:
                if (px < 0 || py < 0 || px >= width || py >= height) {
                    return false;  // a tap outside dismisses the menu
                }
                pressedInside = true;
                highlight = lit;
                redraw();
                return true;
            case ModalEvent::Release:
                // The release of the opening tap chooses nothing.
                if ((pressedInside || movedInside) && lit >= 0) {
                    chosen = items[static_cast<size_t>(lit)].id;
                    return false;
                }
                return true;
            case ModalEvent::Key:
                return e.sym != XKB_KEY_Escape;
        }
        return true;
    });
    if (Window* shown = WindowOf(surface)) {
        SetOverlay(*shown, nullptr, POINT{});
    }
    return chosen;
}

void WaylandBackend::RunMessageBox(uintptr_t owner, const std::u16string& caption,
                                   const std::u16string& text) {
    const RECT screen = ScreenRect();
    const MessageBoxLayout layout = LayoutMessageBox(text, screen);
    Sheet sheet(layout.width, layout.height);
    bool pressed = false;

    Window* w = WindowFor(owner);
    if (!w || !w->visible) {
        w = ShownWindow();
    }
    uintptr_t own = 0;
    POINT at{(screen.right - layout.width) / 2, (screen.bottom - layout.height) / 2};
    if (!w) {
        // Nothing of ours is on screen (a refusal before the first window): a window of its own.
        if (!CreateNative(nullptr, RECT{}, u"", caption, &own)) {
            return;
        }
        w = WindowFor(own);
        SetVisible(own, true);
        at = POINT{0, 0};
    }
    wl_surface* const surface = w->surface;  // found afresh: the window may go meanwhile
    auto redraw = [&] {
        DrawMessageBox(sheet.dc, layout, pressed);
        if (own) {
            Present(own, CanvasSurface(sheet.dc));
        } else if (Window* shown = WindowOf(surface)) {
            SetOverlay(*shown, CanvasSurface(sheet.dc), at);
        }
    };
    redraw();
    RunModal(*w, 0, [&](const ModalEvent& e) {
        const bool onButton = Inside(layout.button, e.x - at.x, e.y - at.y);
        switch (e.kind) {
            case ModalEvent::Press:
                if (onButton) {
                    pressed = true;
                    redraw();
                }
                return true;
            case ModalEvent::Release:
                if (pressed) {
                    pressed = false;
                    redraw();
                    return !onButton;
                }
                return true;
            case ModalEvent::Key:
                return !(e.sym == XKB_KEY_Return || e.sym == XKB_KEY_KP_Enter || e.sym == XKB_KEY_space ||
                         e.sym == XKB_KEY_Escape);
            case ModalEvent::Motion:
                break;
        }
        return true;
    });
    if (own) {
        DestroyNative(own);
    } else if (Window* shown = WindowOf(surface)) {
        SetOverlay(*shown, nullptr, POINT{});
    }
    wl_display_flush(display_);
}
