// The pop-up menu on X11: an override-redirect window drawn with the layer's own canvas, the
// pointer grabbed so that a click outside dismisses it, the item under the pointer highlighted.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>

#include "COMMON/BM_OS/bmclock.h"
#include "COMMON/BM_OS/stopsignal.h"
#include "COMMON/BM_OS/waittick.h"
#include "COMMON/BM_UI/canvasinternal.h"
#include "COMMON/BM_UI/menulayout.h"
#include "COMMON/BM_UI/x11/x11backend.h"

namespace {
// Fifty attempts 10 ms apart give the pointer grab about half a second. If every attempt fails,
// the menu still runs, just without the grab.
constexpr int kGrabAttempts = 50;
constexpr uint32_t kGrabRetryMs = 10;
// This caps each idle poll, so the timeout and stop requests are checked at least every 50 ms
// while no X events arrive.
constexpr int kPollMs = 50;
}  // namespace

// Returns the id of the chosen item, or 0 when the menu is dismissed by a click outside, Escape,
// the timeout or a stop request. A timeout of 0 means no time limit.
uintptr_t X11Backend::TrackMenu(const std::vector<BmMenuItem>& items, int32_t x, int32_t y, UINT flags,
                                uint32_t timeout) {
    int32_t width = 0, height = 0;
    const std::vector<MenuLayoutItem> layout = LayoutMenu(items, &width, &height);
    // `at` is the menu's top-left corner in root coordinates. Every pointer position below is
    // turned into menu coordinates by subtracting it.
    const POINT at = PlaceMenu(x, y, flags, width, height, ScreenRect());

    XSetWindowAttributes a{};
    // Override-redirect keeps the window manager from decorating, moving or reparenting the menu,
    // so `at` stays its real position on screen.
    a.override_redirect = True;
    // With no background pixmap the server does not clear the window first, so Expose shows only
    // what redraw copies in.
    a.background_pixmap = None;
    a.cursor = arrow_;
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask;
    const Window mw =
        XCreateWindow(display_, root_, at.x, at.y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixmap | CWCursor | CWEventMask, &a);
    XMapRaised(display_, mw);
    XFlush(display_);

    // An offscreen canvas the size of the menu. Every redraw paints the whole menu into it and
    // copies it to the window.
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
    SelectObject(dc, bitmap);
    int32_t highlight = -1;
    auto redraw = [&] {
        DrawMenu(dc, items, layout, width, height, highlight);
        PresentSurface(mw, CanvasSurface(dc), width, height);
    };

    // The tap that opened the menu may still hold an implicit grab of our own; retry briefly.
    bool grabbed = false;
    for (int i = 0; i < kGrabAttempts && !grabbed; ++i) {
        grabbed = XGrabPointer(display_, mw, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                               GrabModeAsync, GrabModeAsync, None, arrow_, CurrentTime) == GrabSuccess;
        if (!grabbed) {
            Sleep(kGrabRetryMs);
        }
    }
    // The keyboard grab sends key presses, Escape among them, to the menu window.
    XGrabKeyboard(display_, mw, False, GrabModeAsync, GrabModeAsync, CurrentTime);

    const uint32_t start = GetTickCount();
    uintptr_t chosen = 0;
    bool pressedInside = false;
    bool movedInside = false;
    bool running = true;
    while (running) {
        WaitTick();  // a person reading or choosing is no hang
        // With nothing queued, the loop checks the timeout and stop request, then sleeps in poll
        // on the connection's socket until data arrives or 50 ms pass.
        if (XPending(display_) == 0) {
            if ((timeout && ElapsedSince(start) > timeout) || StopRequested()) {
                break;  // dismissed, as by a click outside: SIGTERM must not wait for a person
            }
            pollfd p{ConnectionNumber(display_), POLLIN, 0};
            poll(&p, 1, kPollMs);
            continue;
        }
        XEvent ev;
        XNextEvent(display_, &ev);
        const bool pointer = ev.type == ButtonPress || ev.type == ButtonRelease || ev.type == MotionNotify;
        // Pointer events are kept even when reported for another window, since only their root
        // coordinates are used. Other windows' non-pointer events go to the modal handler.
        if (ev.xany.window != mw && !pointer) {
            HandleEventInModalLoop(ev);  // keeps the window behind the menu drawn
            continue;
        }
        switch (ev.type) {
            case Expose:
                redraw();
                break;
            case MotionNotify: {
                const int32_t i =
                    MenuItemAt(layout, ev.xmotion.x_root - at.x, ev.xmotion.y_root - at.y, width);
                // Only selectable items are lit, so moving onto one that is not selectable clears
                // the highlight.
                const int32_t lit = i >= 0 && layout[i].selectable ? i : -1;
                // Records that the pointer has been over an item at least once.
                movedInside = movedInside || i >= 0;
                if (lit != highlight) {
                    highlight = lit;
                    redraw();
                }
                break;
            }
            case ButtonPress: {
                // For example, a menu at (100,200) of 150x80 and a press at root (260,210) give
                // px=160, which is not below 150, so the menu closes with 0.
                const int32_t px = ev.xbutton.x_root - at.x, py = ev.xbutton.y_root - at.y;
                if (px < 0 || py < 0 || px >= width || py >= height) {
                    running = false;  // a click outside dismisses the menu
                    break;
                }
                pressedInside = true;
                const int32_t i = MenuItemAt(layout, px, py, width);
                highlight = i >= 0 && layout[i].selectable ? i : -1;
                redraw();
                break;
            }
            case ButtonRelease: {
                // A press on the opener followed by a drag onto an item and a release chooses that
                // item, because the drag sets movedInside.
                const int32_t i =
                    MenuItemAt(layout, ev.xbutton.x_root - at.x, ev.xbutton.y_root - at.y, width);
                // The release of the opening tap chooses nothing.
                if ((pressedInside || movedInside) && i >= 0 && layout[i].selectable) {
                    chosen = items[static_cast<size_t>(i)].id;
                    running = false;
                }
                break;
            }
            case KeyPress:
                // Index 0 takes the unshifted keysym, so Escape is recognised whatever the
                // modifiers.
                if (XLookupKeysym(&ev.xkey, 0) == XK_Escape) {
                    running = false;
                }
                break;
            default:
                break;
        }
    }
    // Every way out of the loop, including timeout and stop, reaches this cleanup of the grabs,
    // the window and the canvas.
    XUngrabPointer(display_, CurrentTime);
    XUngrabKeyboard(display_, CurrentTime);
    XDestroyWindow(display_, mw);
    XFlush(display_);
    // The DC goes first because the bitmap stays selected into it until then.
    DeleteDC(dc);
    DeleteObject(bitmap);
    return chosen;
}
