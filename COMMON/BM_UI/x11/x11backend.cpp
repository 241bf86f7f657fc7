/*
 * Implements the UI backend over Xlib with one X window per BmWindow, kept in windows_ by XID.
 * Each entry holds the HWND it serves, the last presented image and its mapped and full-screen
 * flags. Open connects, and the constructor installs error handlers, interns the atoms and watches
 * the root window. Drawing flows in through Present, which keeps a reference to the image and
 * copies it to the window. Events flow out through Pump and HandleEvent, which offer each event to
 * the tray first and then turn exposure, left-button, close and configure events into
 * invalidations, messages and rectangle updates.
 */
#include "COMMON/BM_UI/x11/x11backend.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <cairo-xlib.h>
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "COMMON/BM_UI/uireport.h"
#include "COMMON/BM_UI/uitext.h"

namespace {
// Every window created here asks for exactly these events: exposure, button press and release,
// structure changes and key presses.
constexpr long kWindowEvents =
    ExposureMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask | KeyPressMask;

// A failed request (a window that went away, a focus on an unmapped window) is not fatal here.
int IgnoreXError(Display*, XErrorEvent*) {
    // Returning 0 lets Xlib carry on as if the request had not been made.
    return 0;
}

// The X server went away (or the connection broke): the unit restarts the launcher, which cannot
// go on without its window. Xlib ends the process after this returns; one line says why first.
int EndOnLostDisplay(Display*) {
    // _Exit ends the process at once, without running atexit handlers or static destructors.
    const char* name = std::getenv("DISPLAY");
    UiReport(Fill(says::kUiLostX11Display, {{"display", name ? name : ""}}));
    std::_Exit(1);
}

// X11 only carries Latin-1 in WM_NAME; the UTF-8 title goes into _NET_WM_NAME.
std::string Latin1Title(const std::u16string& title) {
    // Each UTF-16 unit below 0x100 is kept as its Latin-1 byte. Any other unit, including each
    // half of a surrogate pair, becomes '?'. Example: "Café" keeps é as byte 0xE9.
    std::string out;
    for (char16_t c : title) {
        out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
    }
    return out;
}

// Squeezes coordinates into the signed 16 bits that MAKELPARAM packs, so 40000 becomes 32767.
int16_t Clamp16(int v) {
    return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}
}  // namespace

std::unique_ptr<UiBackend> MakeX11Backend(std::string* whyNot) {
    return X11Backend::Open(whyNot);
}

// whyNot is written only on failure and must then be non-null. The connection's descriptor is
// marked close-on-exec, so programs the process executes do not inherit it.
std::unique_ptr<X11Backend> X11Backend::Open(std::string* whyNot) {
    const char* name = std::getenv("DISPLAY");
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        *whyNot = Fill(says::kUiNoX11Display, {{"display", name ? name : ""}}).text;
        return nullptr;
    }
    fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
    return std::unique_ptr<X11Backend>(new X11Backend(display));
}

X11Backend::X11Backend(Display* display)
    : display_(display),
      screen_(DefaultScreen(display)),
      root_(RootWindow(display, screen_)),
      visual_(DefaultVisual(display, screen_)) {
    // Xlib's error handlers are process-wide, not tied to this connection.
    XSetErrorHandler(IgnoreXError);
    XSetIOErrorHandler(EndOnLostDisplay);
    // Member pointers let one loop fill every atom field. Passing False to XInternAtom creates any
    // atom that does not exist yet.
    const std::pair<Atom X11Backend::*, const char*> atoms[] = {
        {&X11Backend::wmProtocols_, "WM_PROTOCOLS"},
        {&X11Backend::wmDelete_, "WM_DELETE_WINDOW"},
        {&X11Backend::netWmName_, "_NET_WM_NAME"},
        {&X11Backend::utf8String_, "UTF8_STRING"},
        {&X11Backend::netWorkarea_, "_NET_WORKAREA"},
        {&X11Backend::netCurrentDesktop_, "_NET_CURRENT_DESKTOP"},
        {&X11Backend::netWmState_, "_NET_WM_STATE"},
        {&X11Backend::netWmStateFullScreen_, "_NET_WM_STATE_FULLSCREEN"},
        {&X11Backend::netWmStateAbove_, "_NET_WM_STATE_ABOVE"},
        {&X11Backend::netWmWindowType_, "_NET_WM_WINDOW_TYPE"},
        {&X11Backend::netWmWindowTypeDialog_, "_NET_WM_WINDOW_TYPE_DIALOG"},
        {&X11Backend::trayOpcode_, "_NET_SYSTEM_TRAY_OPCODE"},
        {&X11Backend::xembedInfo_, "_XEMBED_INFO"},
        {&X11Backend::manager_, "MANAGER"},
    };
    for (const auto& [atom, name] : atoms) {
        this->*atom = XInternAtom(display_, name, False);
    }
    // The selection name carries the screen number, so screen 0 gives _NET_SYSTEM_TRAY_S0.
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen_);
    traySelection_ = XInternAtom(display_, selection.c_str(), False);
    arrow_ = XCreateFontCursor(display_, XC_left_ptr);
    watch_ = XCreateFontCursor(display_, XC_watch);
    // A tray manager that starts later announces itself on the root window.
    XSelectInput(display_, root_, StructureNotifyMask);
}

// The tray window and every window still listed are destroyed before the connection closes, and
// the images kept for Expose are released with them.
X11Backend::~X11Backend() {
    if (trayWindow_) {
        XDestroyWindow(display_, trayWindow_);
    }
    if (trayIcon_) {
        cairo_surface_destroy(trayIcon_);
    }
    for (auto& [xid, shown] : windows_) {
        XDestroyWindow(display_, xid);
        if (shown.image) {
            cairo_surface_destroy(shown.image);
        }
    }
    XFreeCursor(display_, arrow_);
    XFreeCursor(display_, watch_);
    XCloseDisplay(display_);
}

RECT X11Backend::ScreenRect() {
    return RECT{0, 0, DisplayWidth(display_, screen_), DisplayHeight(display_, screen_)};
}

// Starts from the whole screen and narrows it only when the current desktop has a valid published
// work area. Example: desktop 1 with _NET_WORKAREA 0,0,1920,1080, 0,24,1920,1056 on a 1920x1080
// screen gives 0,24-1920,1080.
RECT X11Backend::WorkArea() {
    const RECT screen = ScreenRect();
    long desktop = 0;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, root_, netCurrentDesktop_, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
        // Xlib returns a format-32 property as an array of long, whatever the size of long.
        if (format == 32 && count == 1) {
            desktop = reinterpret_cast<long*>(data)[0];
        }
        XFree(data);
        data = nullptr;
    }
    RECT area = screen;
    // A desktop outside 0..63 keeps the whole screen, and at most 64 rectangles of four values are
    // read.
    if (desktop >= 0 && desktop < 64 &&
        XGetWindowProperty(display_, root_, netWorkarea_, 0, 4 * 64, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
        // The property comes from another client: use it only when it describes a part of the screen.
        if (format == 32 && count >= 4 * static_cast<unsigned long>(desktop + 1)) {
            const long* v = reinterpret_cast<long*>(data) + 4 * desktop;
            if (v[0] >= 0 && v[1] >= 0 && v[2] > 0 && v[3] > 0 && v[0] + v[2] <= screen.right &&
                v[1] + v[3] <= screen.bottom) {
                area = RECT{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]),
                            static_cast<int32_t>(v[0] + v[2]), static_cast<int32_t>(v[1] + v[3])};
            }
        }
        XFree(data);
    }
    return area;
}

bool X11Backend::CreateNative(HWND hwnd, const RECT& rect, const std::u16string& className,
                              const std::u16string& title, uintptr_t* native) {
    XSetWindowAttributes a{};
    a.background_pixmap = None;  // the backing image repaints everything; no server-side clearing
    // NorthWestGravity keeps the existing contents at the top-left when the window is resized.
    a.bit_gravity = NorthWestGravity;
    a.event_mask = kWindowEvents;
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    const Window xid = XCreateWindow(display_, root_, rect.left, rect.top, static_cast<unsigned>(width),
                                     static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWBackPixmap | CWBitGravity | CWEventMask, &a);
    if (!xid) {
        return false;
    }
    // With WM_DELETE_WINDOW listed, the close box arrives as the ClientMessage that HandleEvent
    // turns into WM_CLOSE.
    XSetWMProtocols(display_, xid, &wmDelete_, 1);
    XSizeHints hints{};
    // The US flags mark the position and size as the user's own choice, not one for the window
    // manager to decide.
    hints.flags = USPosition | USSize | PPosition | PSize;
    hints.x = rect.left;
    hints.y = rect.top;
    hints.width = width;
    hints.height = height;
    WriteHints(xid, hints, Utf16ToUtf8(className));
    // New windows take the current cursor shape, so a window made during a wait also shows the
    // watch.
    XDefineCursor(display_, xid, shape_ == UiCursorShape::Wait ? watch_ : arrow_);
    *native = xid;
    // The image stays null until the first Present. The title is set after the window is listed.
    windows_[xid] = Shown{hwnd, nullptr};
    SetTitle(xid, title);
    return true;
}

// A zero handle is ignored. The kept image is released and the entry erased before the X window
// goes, so later events for this XID find no entry and are dropped.
void X11Backend::DestroyNative(uintptr_t native) {
    if (!native) {
        return;
    }
    const Window xid = static_cast<Window>(native);
    if (Shown* shown = WindowFor(xid); shown && shown->image) {
        cairo_surface_destroy(shown->image);
    }
    windows_.erase(xid);
    XDestroyWindow(display_, xid);
    XFlush(display_);
}

void X11Backend::SetVisible(uintptr_t native, bool visible) {
    const Window xid = static_cast<Window>(native);
    Shown* shown = WindowFor(xid);
    if (visible) {
        // A window manager drops the state of a window that is unmapped: ask again each time.
        if (shown && shown->fullScreen) {
            WriteWmState(xid, {netWmStateFullScreen_, netWmStateAbove_});
        }
        XMapRaised(display_, xid);
    } else {
        XUnmapWindow(display_, xid);
    }
    // Windows not listed here are still mapped or unmapped, but nothing is recorded for them.
    if (shown) {
        shown->mapped = visible;
    }
    XFlush(display_);
}

// Replaces the whole list. A vector of Atom matches the array of longs that Xlib expects for
// format-32 data.
void X11Backend::WriteWmState(Window xid, const std::vector<Atom>& states) {
    XChangeProperty(display_, xid, netWmState_, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
}

// Marks the window first, so SetVisible writes the state again each time it maps. Unlisted windows
// are ignored.
void X11Backend::SetFullScreen(uintptr_t native) {
    const Window xid = static_cast<Window>(native);
    Shown* shown = WindowFor(xid);
    if (!shown) {
        return;
    }
    shown->fullScreen = true;
    if (!shown->mapped) {
        WriteWmState(xid, {netWmStateFullScreen_, netWmStateAbove_});
        XFlush(display_);
        return;
    }
    // A mapped window asks the window manager through the root window: _NET_WM_STATE_ADD, from a
    // normal application.
    SendClientMessage(root_, SubstructureRedirectMask | SubstructureNotifyMask, xid, netWmState_,
                      {1, static_cast<long>(netWmStateFullScreen_), static_cast<long>(netWmStateAbove_), 1});
}

// The event names `about` but is delivered to `to` under the given mask, without propagation. The
// four values fill data.l[0..3], and l[4] stays zero.
void X11Backend::SendClientMessage(Window to, long mask, Window about, Atom type,
                                   const std::array<long, 4>& data) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = about;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    std::copy(data.begin(), data.end(), ev.xclient.data.l);
    XSendEvent(display_, to, False, mask, &ev);
    XFlush(display_);
}

// The size hints are copied into Xlib-allocated storage, set, then freed. resClass is taken by
// value so that its buffer can be passed as the non-const char* that XClassHint holds; the
// instance name is a local array for the same reason.
void X11Backend::WriteHints(Window xid, const XSizeHints& sizes, std::string resClass) {
    XSizeHints* hints = XAllocSizeHints();
    *hints = sizes;
    XSetWMNormalHints(display_, xid, hints);
    XFree(hints);
    char resName[] = "quillon";
    XClassHint classHint{resName, resClass.data()};
    XSetClassHint(display_, xid, &classHint);
}

void X11Backend::SetTitle(uintptr_t native, const std::u16string& title) {
    WriteTitle(static_cast<Window>(native), title);
    XFlush(display_);
}

// Writes both names without flushing; SetTitle does the flush, and CreateNative reaches this
// through SetTitle.
void X11Backend::WriteTitle(Window xid, const std::u16string& title) {
    const std::string latin1 = Latin1Title(title);
    XStoreName(display_, xid, latin1.c_str());
    const std::string utf8 = Utf16ToUtf8(title);
    XChangeProperty(display_, xid, netWmName_, utf8String_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
}

// An Expose is answered at once by copying the last presented image back, then passed on to
// HandleEvent, which still marks the window invalid.
void X11Backend::HandleEventInModalLoop(XEvent& event) {
    if (event.type == Expose) {
        if (const Shown* shown = WindowFor(event.xany.window); shown && shown->image) {
            PresentSurface(event.xany.window, shown->image, cairo_image_surface_get_width(shown->image),
                           cairo_image_surface_get_height(shown->image));
        }
    }
    HandleEvent(event);
}

// The SOURCE operator replaces the window's pixels instead of blending over them. The temporary
// Xlib surface is flushed before it is destroyed, so its drawing reaches the server before XFlush.
void X11Backend::PresentSurface(Window target, cairo_surface_t* source, int32_t width, int32_t height) {
    if (!source) {
        return;
    }
    cairo_surface_t* xs = cairo_xlib_surface_create(display_, target, visual_, width, height);
    cairo_t* cr = cairo_create(xs);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(xs);
    cairo_surface_destroy(xs);
    XFlush(display_);
}

// Keeps one reference to the newest image of each listed window for Expose, and presenting the
// same image again takes no new reference. Images for unlisted windows are drawn but not kept.
void X11Backend::Present(uintptr_t native, cairo_surface_t* image) {
    if (!native || !image) {
        return;
    }
    if (Shown* shown = WindowFor(static_cast<Window>(native)); shown && shown->image != image) {
        if (shown->image) {
            cairo_surface_destroy(shown->image);
        }
        shown->image = cairo_surface_reference(image);
    }
    PresentSurface(static_cast<Window>(native), image, cairo_image_surface_get_width(image),
                   cairo_image_surface_get_height(image));
}

// The window is raised either way, but input focus is asked for only when it is visible.
void X11Backend::Raise(uintptr_t native, bool visible) {
    XRaiseWindow(display_, static_cast<Window>(native));
    if (visible) {
        XSetInputFocus(display_, static_cast<Window>(native), RevertToParent, CurrentTime);
    }
    XFlush(display_);
}

X11Backend::Shown* X11Backend::WindowFor(Window xid) {
    auto it = windows_.find(xid);
    return it == windows_.end() ? nullptr : &it->second;
}

// Dispatches, in order, every event Xlib already has or can read without blocking.
void X11Backend::Pump() {
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        HandleEvent(event);
    }
}

// Returns kEventsQueued when events are already waiting in Xlib's queue; otherwise it returns the
// connection's descriptor to wait on.
int X11Backend::PrepareWait() {
    // Flushes, and reads what already arrived: an event in Xlib's queue never wakes a poll.
    return XEventsQueued(display_, QueuedAfterFlush) > 0 ? kEventsQueued : ConnectionNumber(display_);
}

// After the tray has had its turn, events for windows not in windows_, the root window included,
// are dropped.
void X11Backend::HandleEvent(XEvent& event) {
    if (HandleTrayEvent(event)) {
        return;
    }
    const Shown* shown = WindowFor(event.xany.window);
    if (!shown) {
        return;
    }
    HWND w = shown->hwnd;
    switch (event.type) {
        case Expose:
            // Exposure only marks the whole window invalid; the painting happens when the window
            // layer handles it.
            InvalidateRect(w, nullptr, TRUE);
            break;
        case ButtonPress:
        case ButtonRelease:
            // Other buttons, including the wheel's buttons, are dropped.
            if (event.xbutton.button == Button1) {
                const bool down = event.type == ButtonPress;
                PostMessageW(w, down ? WM_LBUTTONDOWN : WM_LBUTTONUP, down ? MK_LBUTTON : 0,
                             MAKELPARAM(Clamp16(event.xbutton.x), Clamp16(event.xbutton.y)));
            }
            break;
        case ClientMessage:
            if (event.xclient.message_type == wmProtocols_ && event.xclient.format == 32 &&
                static_cast<Atom>(event.xclient.data.l[0]) == wmDelete_) {
                // Sent, not posted, as Win32 does: the supervisor loop ends on a queued
                // WM_CLOSE, and the close box must only reach the window procedure (which hides).
                SendMessageW(w, WM_CLOSE, 0, 0);
            }
            break;
        case ConfigureNotify: {
            int x = 0, y = 0;
            Window child = 0;
            // ConfigureNotify coordinates may be relative to a window manager's frame, so the
            // window's origin is translated to root coordinates instead.
            XTranslateCoordinates(display_, event.xconfigure.window, root_, 0, 0, &x, &y, &child);
            MoveWindowFromBackend(w, RECT{x, y, x + event.xconfigure.width, y + event.xconfigure.height});
            break;
        }
        default:
            break;
    }
}

// Stored so that windows made later start with the same shape; every existing window is updated at
// once.
void X11Backend::SetUiCursorShape(UiCursorShape shape) {
    shape_ = shape;
    for (auto& [xid, shown] : windows_) {
        XDefineCursor(display_, xid, shape == UiCursorShape::Wait ? watch_ : arrow_);
    }
    XFlush(display_);
}

// Gives the pointer in root-window, that is screen, coordinates. It returns false when
// XQueryPointer fails, which happens when the pointer is on another screen.
bool X11Backend::QueryCursorPos(POINT* point) {
    Window rootReturn = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display_, root_, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask)) {
        return false;
    }
    *point = POINT{rx, ry};
    return true;
}
