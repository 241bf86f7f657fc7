// The tray icon on X11: a small window docked into the freedesktop system tray (XEmbed). Without
// a tray manager the icon is absent; it docks when a manager appears later.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>

#include <algorithm>

#include "COMMON/BM_UI/x11/x11backend.h"

namespace {
// Opcode 0 of the system tray protocol, the dock request, carried in data.l[1].
constexpr long kSystemTrayRequestDock = 0;
// The XEMBED_MAPPED flag in _XEMBED_INFO asks the embedder to map the window once it is embedded.
constexpr long kXembedMapped = 1;
// Both the creation size and the minimum size. The manager may choose another size, and DrawTray
// uses whatever size the window has.
constexpr unsigned kIconWindowSide = 16;
}  // namespace

void X11Backend::TrayChanged(bool present, cairo_surface_t* icon) {
    // The new reference is taken before the old one is dropped. Passing the surface already held
    // therefore cannot free it. With present false, no icon is kept.
    cairo_surface_t* keep = present && icon ? cairo_surface_reference(icon) : nullptr;
    if (trayIcon_) {
        cairo_surface_destroy(trayIcon_);
    }
    trayIcon_ = keep;
    if (!present) {
        if (trayWindow_) {
            XDestroyWindow(display_, trayWindow_);
            XFlush(display_);
            trayWindow_ = 0;
        }
        trayDocked_ = false;
        return;
    }
    // The window is created once. Later calls with present true only redraw it with the new icon.
    if (!trayWindow_) {
        XSetWindowAttributes a{};
        // ParentRelative lets the tray's own background show around the icon. XClearWindow in
        // DrawTray restores it before each paint.
        a.background_pixmap = ParentRelative;
        a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
        trayWindow_ =
            XCreateWindow(display_, root_, 0, 0, kIconWindowSide, kIconWindowSide, 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWBackPixmap | CWEventMask, &a);
        const long info[2] = {0, kXembedMapped};  // XEmbed version 0; map me when embedded
        XChangeProperty(display_, trayWindow_, xembedInfo_, xembedInfo_, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(info), 2);
        // Tray managers size the embedded window from its minimum and base size.
        XSizeHints hints{};
        hints.flags = PMinSize | PBaseSize;
        hints.min_width = hints.base_width = kIconWindowSide;
        hints.min_height = hints.base_height = kIconWindowSide;
        WriteHints(trayWindow_, hints, "QuillonTray");
        // trayDocked_ turns true only when a ReparentNotify moves the window under a parent other
        // than the root.
        trayDocked_ = false;
        // With no manager this does nothing. HandleTrayEvent asks again when a manager announces
        // itself.
        RequestDock();
    }
    DrawTray();
}

void X11Backend::RequestDock() {
    // The tray manager is whichever client owns the tray selection. With no owner there is no tray
    // to dock into.
    const Window manager = XGetSelectionOwner(display_, traySelection_);
    if (!manager || !trayWindow_) {
        return;
    }
    // The data is the time, the dock opcode and the window to embed, sent to the manager's own
    // window.
    SendClientMessage(manager, NoEventMask, manager, trayOpcode_,
                      {CurrentTime, kSystemTrayRequestDock, static_cast<long>(trayWindow_), 0});
}

void X11Backend::DrawTray() {
    if (!trayWindow_) {
        return;
    }
    XWindowAttributes wa{};
    // Nothing is drawn until the window is viewable. The MapNotify case calls this again once it
    // is mapped.
    if (!XGetWindowAttributes(display_, trayWindow_, &wa) || wa.map_state != IsViewable) {
        return;
    }
    XClearWindow(display_, trayWindow_);
    if (trayIcon_) {
        cairo_surface_t* xs =
            cairo_xlib_surface_create(display_, trayWindow_, wa.visual, wa.width, wa.height);
        cairo_t* cr = cairo_create(xs);
        const int iw = cairo_image_surface_get_width(trayIcon_);
        const int ih = cairo_image_surface_get_height(trayIcon_);
        // The manager decides the size; the icon is centred, scaled down only when it does not fit.
        const double scale =
            std::min({1.0, static_cast<double>(wa.width) / iw, static_cast<double>(wa.height) / ih});
        cairo_translate(cr, (wa.width - iw * scale) / 2, (wa.height - ih * scale) / 2);
        cairo_scale(cr, scale, scale);
        cairo_set_source_surface(cr, trayIcon_, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        // Flushing pushes cairo's pending drawing to the X window before the surface is destroyed.
        cairo_surface_flush(xs);
        cairo_surface_destroy(xs);
    }
    XFlush(display_);
}

bool X11Backend::HandleTrayEvent(XEvent& event) {
    // A MANAGER message on the root whose data.l[1] is the tray selection announces a new tray
    // manager. It is consumed even when no dock request follows.
    if (event.type == ClientMessage && event.xclient.window == root_ &&
        event.xclient.message_type == manager_ &&
        static_cast<Atom>(event.xclient.data.l[1]) == traySelection_) {
        if (trayWindow_ && !trayDocked_) {
            RequestDock();  // a tray manager has started
        }
        return true;
    }
    // false leaves the event to the caller's normal handling.
    if (!trayWindow_ || event.xany.window != trayWindow_) {
        return false;
    }
    switch (event.type) {
        case Expose:
            // Only the last Expose of a series redraws, so a burst of exposures paints once.
            if (event.xexpose.count == 0) {
                DrawTray();
            }
            break;
        case MapNotify:
            DrawTray();
            break;
        case ReparentNotify:
            // Reparenting back to the root, for example when the manager goes away, marks the icon
            // undocked again.
            trayDocked_ = event.xreparent.parent != root_;
            break;
        case ButtonPress:
            // Only button 1 is reported. Other buttons are still consumed here.
            if (event.xbutton.button == Button1) {
                PostTrayTap(WM_LBUTTONDOWN);
            }
            break;
        case ButtonRelease:
            if (event.xbutton.button == Button1) {
                PostTrayTap(WM_LBUTTONUP);
            }
            break;
        default:
            break;
    }
    return true;
}

// Gives root coordinates of the docked icon: a 24x24 window at (1800,0) yields {1800,0,1824,24}.
// It gives an empty RECT when there is no docked, viewable window or the translation fails.
RECT X11Backend::TrayIconRect() {
    if (!trayWindow_ || !trayDocked_) {
        return RECT{};
    }
    XWindowAttributes wa{};
    int x = 0, y = 0;
    Window child = 0;
    if (!XGetWindowAttributes(display_, trayWindow_, &wa) || wa.map_state != IsViewable ||
        !XTranslateCoordinates(display_, trayWindow_, root_, 0, 0, &x, &y, &child)) {
        return RECT{};
    }
    return RECT{x, y, x + wa.width, y + wa.height};
}
