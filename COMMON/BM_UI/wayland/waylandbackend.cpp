/*
 * Connects to the compositor, binds its globals and works out the screen size from the output's
 * current mode, scale and transform. Each native window is an entry in windows_, keyed by a
 * counter. Showing a window gives its surface an xdg_toplevel role and hiding it takes the role
 * away. Drawing copies the backing image, and any overlay, into one of two shared-memory buffers;
 * it runs only after the first configure, once the last frame callback has arrived and while a
 * buffer is idle, and each of those events calls Draw again. Close requests and pointer input
 * reach the layer as window messages, or go to the modal event list while a modal loop runs.
 */
#include "COMMON/BM_UI/wayland/waylandbackend.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "COMMON/BM_UI/uireport.h"
#include "COMMON/BM_UI/uitext.h"
#include "COMMON/BM_UI/wayland/waylandrelease.h"

namespace {
// The highest versions asked for: Global binds the lower of each one and the version the
// compositor offers, so an older compositor is still accepted.
constexpr uint32_t kCompositorVersion = 4;  // wl_surface.damage_buffer
constexpr uint32_t kSeatVersion = 4;
constexpr uint32_t kOutputVersion = 2;  // wl_output.scale
constexpr uint32_t kWmBaseVersion = 1;
// Upper bound for the screen's sides and for the window sizes the compositor configures.
constexpr int32_t kMaxSide = 10000;

// Where libwayland looks for the compositor (WAYLAND_DISPLAY's value), for the reason a
// connection failed.
const char* CompositorName() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return name && *name ? name : "wayland-0";
}

}  // namespace

std::unique_ptr<UiBackend> MakeWaylandBackend(std::string* whyNot) {
    return WaylandBackend::Open(whyNot);
}

std::unique_ptr<WaylandBackend> WaylandBackend::Open(std::string* whyNot) {
    const char* socket = std::getenv("WAYLAND_SOCKET");
    const char* name = std::getenv("WAYLAND_DISPLAY");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only these three give libwayland a place to connect: an inherited socket, an absolute
    // display path, or a runtime folder for a display name.
    if (!(socket && *socket) && !(name && name[0] == '/') && !(runtime && *runtime)) {
        // libwayland would print a line of its own; this one names what is missing.
        *whyNot = Fill(says::kUiNoCompositorFolder, {{"display", CompositorName()}}).text;
        return nullptr;
    }
    // A null name lets libwayland take the place from the same environment variables.
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        *whyNot = Fill(says::kUiCompositorUnreachable,
                       {{"display", CompositorName()}, {"error", std::strerror(errno)}})
                      .text;
        return nullptr;
    }
    // The backend owns the connection from here, so a failed ReadGlobals disconnects when the
    // returned null destroys it.
    std::unique_ptr<WaylandBackend> backend(new WaylandBackend(display));
    if (!backend->ReadGlobals(whyNot)) {
        return nullptr;
    }
    return backend;
}

WaylandBackend::WaylandBackend(wl_display* display)
    : display_(display), input_(new WaylandInput(static_cast<WaylandInputSink&>(*this))) {}

WaylandBackend::~WaylandBackend() {
    // Windows go first, since each holds a surface made from compositor_.
    for (auto& [id, w] : windows_) {
        ReleaseWindow(*w);
    }
    windows_.clear();
    // A read prepared by PrepareWait must be cancelled before the connection closes.
    if (readPrepared_) {
        wl_display_cancel_read(display_);
    }
    ReleaseHandle(output_, wl_output_destroy);
    ReleaseHandle(wmBase_, xdg_wm_base_destroy);
    ReleaseHandle(shm_, wl_shm_destroy);
    ReleaseHandle(compositor_, wl_compositor_destroy);
    ReleaseHandle(registry_, wl_registry_destroy);
    input_.reset();  // its proxies go before the connection
    wl_display_disconnect(display_);
}

bool WaylandBackend::ReadGlobals(std::string* whyNot) {
    static const wl_registry_listener kRegistry = {Global, GlobalRemove};
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistry, this);
    // The first round trip lists the globals, the second brings the output's mode and the seat's
    // capabilities.
    if (wl_display_roundtrip(display_) < 0 || wl_display_roundtrip(display_) < 0) {
        *whyNot = Fill(says::kUiCompositorClosed, {{"display", CompositorName()}}).text;
        return false;
    }
    // The output and the seat are optional. Only the first missing interface is named, checked in
    // the order compositor, shm, wm base.
    if (!compositor_ || !shm_ || !wmBase_) {
        const char* missing = !compositor_ ? wl_compositor_interface.name
                              : !shm_      ? wl_shm_interface.name
                                           : xdg_wm_base_interface.name;
        *whyNot =
            Fill(says::kUiCompositorLacks, {{"display", CompositorName()}, {"interface", missing}}).text;
        return false;
    }
    // For example, a 1920×1080 mode with transform 90 becomes 1080×1920, and scale 2 gives a
    // 540×960 screen.
    int32_t width = modeWidth_, height = modeHeight_;
    if (outputTransform_ == WL_OUTPUT_TRANSFORM_90 || outputTransform_ == WL_OUTPUT_TRANSFORM_270 ||
        outputTransform_ == WL_OUTPUT_TRANSFORM_FLIPPED_90 ||
        outputTransform_ == WL_OUTPUT_TRANSFORM_FLIPPED_270) {
        std::swap(width, height);
    }
    const int32_t scale = std::max(outputScale_, 1);
    screenWidth_ = std::clamp(width / scale, 1, kMaxSide);
    screenHeight_ = std::clamp(height / scale, 1, kMaxSide);
    // With no current mode (no output, or no mode event), the sides are 0 and the clamp above
    // gives 1; the fixed 800×480 replaces that.
    if (width <= 0 || height <= 0) {
        UiReport(Fill(says::kUiNoOutputMode));
        screenWidth_ = 800;
        screenHeight_ = 480;
    }
    return true;
}

void WaylandBackend::Global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                            uint32_t version) {
    auto* self = static_cast<WaylandBackend*>(data);
    const std::string which(interface);
    // Only the first global of each interface is bound; later ones of the same interface are
    // ignored.
    if (which == wl_compositor_interface.name && !self->compositor_) {
        self->compositor_ = static_cast<wl_compositor*>(wl_registry_bind(
            registry, name, &wl_compositor_interface, std::min(version, kCompositorVersion)));
    } else if (which == wl_shm_interface.name && !self->shm_) {
        self->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (which == xdg_wm_base_interface.name && !self->wmBase_) {
        static const xdg_wm_base_listener kWmBase = {Ping};
        self->wmBase_ = static_cast<xdg_wm_base*>(
            wl_registry_bind(registry, name, &xdg_wm_base_interface, std::min(version, kWmBaseVersion)));
        // Each ping is answered at once, so the compositor sees the client as responsive.
        xdg_wm_base_add_listener(self->wmBase_, &kWmBase, self);
    } else if (which == wl_output_interface.name && !self->output_) {
        // The listener is zero-filled first, so callbacks it does not set stay null.
        static const wl_output_listener kOutput = [] {
            wl_output_listener l{};
            l.geometry = OutputGeometry;
            l.mode = OutputMode;
            l.done = OutputDone;
            l.scale = OutputScale;
            return l;
        }();
        self->output_ = static_cast<wl_output*>(
            wl_registry_bind(registry, name, &wl_output_interface, std::min(version, kOutputVersion)));
        wl_output_add_listener(self->output_, &kOutput, self);
    } else if (which == wl_seat_interface.name && !self->input_->HasSeat()) {  // a kiosk has one
        self->input_->SetSeat(static_cast<wl_seat*>(
            wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, kSeatVersion))));
    }
}

void WaylandBackend::OutputGeometry(void* data, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                    const char*, const char*, int32_t transform) {
    // Only the transform is kept; ReadGlobals uses it to swap the mode's sides.
    static_cast<WaylandBackend*>(data)->outputTransform_ = transform;
}

void WaylandBackend::OutputMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height,
                                int32_t) {
    auto* self = static_cast<WaylandBackend*>(data);
    // Only the current mode counts; the other modes the output advertises are ignored.
    if ((flags & WL_OUTPUT_MODE_CURRENT) != 0) {
        self->modeWidth_ = width;
        self->modeHeight_ = height;
    }
}

void WaylandBackend::OutputScale(void* data, wl_output*, int32_t factor) {
    static_cast<WaylandBackend*>(data)->outputScale_ = factor;
}

void WaylandBackend::Ping(void*, xdg_wm_base* base, uint32_t serial) {
    xdg_wm_base_pong(base, serial);
}

WaylandBackend::Window* WaylandBackend::WindowFor(uintptr_t native) {
    auto it = windows_.find(native);
    return it == windows_.end() ? nullptr : it->second.get();
}

// A linear search by surface, used to find the window behind input events.
WaylandBackend::Window* WaylandBackend::WindowOf(wl_surface* surface) {
    for (auto& [id, w] : windows_) {
        if (w->surface == surface) {
            return w.get();
        }
    }
    return nullptr;
}

// The rectangle and class name are not used: the size comes from the presented image or from the
// compositor. The surface gets no role until it is shown. A failed surface consumes no id, and ids
// start at 1, so 0 never names a window.
bool WaylandBackend::CreateNative(HWND hwnd, const RECT&, const std::u16string&, const std::u16string& title,
                                  uintptr_t* native) {
    auto w = std::make_unique<Window>();
    w->owner = this;
    w->hwnd = hwnd;
    for (Buffer& b : w->buffers) {
        b.window = w.get();
    }
    w->title = title;
    w->surface = wl_compositor_create_surface(compositor_);
    if (!w->surface) {
        return false;
    }
    *native = nextId_++;
    windows_[*native] = std::move(w);
    return true;
}

void WaylandBackend::DestroyNative(uintptr_t native) {
    Window* w = WindowFor(native);
    if (!w) {
        return;
    }
    ReleaseWindow(*w);
    // Pending close requests for this window are dropped, so WM_CLOSE never reaches a window that
    // is gone. The Window must be released before the erase frees it, because listeners still
    // point at it.
    std::erase(closes_, w->hwnd);
    windows_.erase(native);
    wl_display_flush(display_);
}

void WaylandBackend::ReleaseWindow(Window& w) {
    // The role objects go before the wl_surface they were made from.
    DropRole(w);
    for (Buffer& b : w.buffers) {
        FreeBuffer(b);
    }
    wl_surface_destroy(w.surface);
    if (w.image) {
        cairo_surface_destroy(w.image);
    }
    if (w.overlay) {
        cairo_surface_destroy(w.overlay);
    }
}

void WaylandBackend::GiveRole(Window& w) {
    static const xdg_surface_listener kSurface = {SurfaceConfigure};
    static const xdg_toplevel_listener kToplevel = [] {
        xdg_toplevel_listener l{};
        l.configure = ToplevelConfigure;
        l.close = ToplevelClose;
        return l;
    }();
    w.xdgSurface = xdg_wm_base_get_xdg_surface(wmBase_, w.surface);
    // Listeners get the Window itself as data; it stays at one address because the map holds it
    // through unique_ptr.
    xdg_surface_add_listener(w.xdgSurface, &kSurface, &w);
    w.toplevel = xdg_surface_get_toplevel(w.xdgSurface);
    xdg_toplevel_add_listener(w.toplevel, &kToplevel, &w);
    // Weston's kiosk shell places windows by their application id.
    xdg_toplevel_set_app_id(w.toplevel, "quillon");
    xdg_toplevel_set_title(w.toplevel, Utf16ToUtf8(w.title).c_str());
    // Set before the first commit, so the first configure already carries the full-screen size.
    if (w.fullScreen) {
        xdg_toplevel_set_fullscreen(w.toplevel, nullptr);
    }
    // Draw then waits for this role's first configure.
    w.configured = false;
    // The first commit has no buffer: the compositor answers with the size to use.
    wl_surface_commit(w.surface);
}

void WaylandBackend::DropRole(Window& w) {
    // A pending frame callback is destroyed, so it can neither fire later nor block the next
    // role's first draw.
    ReleaseHandle(w.frame, wl_callback_destroy);
    if (w.toplevel) {
        // No buffer attached: nothing of the window stays on screen.
        wl_surface_attach(w.surface, nullptr, 0, 0);
        wl_surface_commit(w.surface);
        xdg_toplevel_destroy(w.toplevel);
        xdg_surface_destroy(w.xdgSurface);
        w.toplevel = nullptr;
        w.xdgSurface = nullptr;
    }
    w.configured = false;
}

void WaylandBackend::SetVisible(uintptr_t native, bool visible) {
    Window* w = WindowFor(native);
    // Repeated calls with the same state do nothing, so a shown window never gets a second role.
    if (!w || w->visible == visible) {
        return;
    }
    w->visible = visible;
    if (visible) {
        // A new role each time: shown again, the window is full screen and in front again.
        GiveRole(*w);
        // Marked dirty so the first configure draws the image; shows_ only grows, so shownAt
        // orders windows by when they were last shown.
        w->dirty = true;
        w->shownAt = ++shows_;
    } else {
        DropRole(*w);
    }
    wl_display_flush(display_);
}

void WaylandBackend::SetTitle(uintptr_t native, const std::u16string& title) {
    if (Window* w = WindowFor(native)) {
        // The title is kept even without a role, and GiveRole applies it when the window is shown.
        w->title = title;
        if (w->toplevel) {
            xdg_toplevel_set_title(w->toplevel, Utf16ToUtf8(title).c_str());
            wl_display_flush(display_);
        }
    }
}

void WaylandBackend::SetFullScreen(uintptr_t native) {
    if (Window* w = WindowFor(native)) {
        // The flag is never cleared, and GiveRole asks for full screen again each time the window
        // is shown.
        w->fullScreen = true;
        if (w->toplevel) {
            xdg_toplevel_set_fullscreen(w->toplevel, nullptr);
            wl_display_flush(display_);
        }
    }
}

void WaylandBackend::Raise(uintptr_t, bool) {
    // A Wayland client cannot raise itself; a window shown again gets a new role, which the
    // kiosk compositors put in front.
}

void WaylandBackend::Present(uintptr_t native, cairo_surface_t* image) {
    Window* w = WindowFor(native);
    if (!w || !image) {
        return;
    }
    // A new image gets a reference and the old one loses its own; the same image presented again
    // is only marked dirty.
    if (w->image != image) {
        if (w->image) {
            cairo_surface_destroy(w->image);
        }
        w->image = cairo_surface_reference(image);
    }
    w->dirty = true;
    Draw(*w);
}

void WaylandBackend::SetOverlay(Window& w, cairo_surface_t* overlay, POINT at) {
    if (w.overlay) {
        cairo_surface_destroy(w.overlay);
    }
    // A null overlay removes it; either way the window is drawn again.
    w.overlay = overlay ? cairo_surface_reference(overlay) : nullptr;
    w.overlayAt = at;
    w.dirty = true;
    Draw(w);
}

void WaylandBackend::SurfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
    auto* w = static_cast<Window*>(data);
    // The configure is acknowledged before the buffer is committed.
    xdg_surface_ack_configure(surface, serial);
    w->configured = true;
    w->dirty = true;
    w->owner->Draw(*w);  // the first frame, or the image at the old size until the layer repaints
    // A zero size means the compositor leaves the size to the client, so nothing moves;
    // message-box windows have no hwnd and are skipped.
    if (w->hwnd && w->pendingWidth > 0 && w->pendingHeight > 0) {
        // The compositor decides the size of a full-screen window: the layer resizes the image.
        MoveWindowFromBackend(
            w->hwnd, RECT{0, 0, std::min(w->pendingWidth, kMaxSide), std::min(w->pendingHeight, kMaxSide)});
    }
}

void WaylandBackend::ToplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
    auto* w = static_cast<Window*>(data);
    // Stored until the surface configure that ends this configure sequence.
    w->pendingWidth = width;
    w->pendingHeight = height;
}

void WaylandBackend::ToplevelClose(void* data, xdg_toplevel*) {
    // Sent once dispatching is over: the procedure hides the window, which ends this toplevel.
    auto* w = static_cast<Window*>(data);
    WaylandBackend* self = w->owner;
    if (!w->hwnd) {
        // The message box's own window: closing it dismisses the box, as Escape does.
        if (self->modal_ && self->modal_->surface == w->surface) {
            self->modal_->events.push_back({ModalEvent::Key, 0, 0, XKB_KEY_Escape});
        }
        return;
    }
    // Queued, because ReadAndDispatch sends WM_CLOSE only after dispatching.
    self->closes_.push_back(w->hwnd);
}

void WaylandBackend::FrameDone(void* data, wl_callback* callback, uint32_t) {
    auto* w = static_cast<Window*>(data);
    wl_callback_destroy(callback);
    // Only the window's current callback clears the wait and draws again.
    if (w->frame == callback) {
        w->frame = nullptr;
        w->owner->Draw(*w);  // the next frame, if the image changed meanwhile
    }
}

void WaylandBackend::BufferRelease(void* data, wl_buffer*) {
    auto* b = static_cast<Buffer*>(data);
    // Draw may have stopped because both buffers were busy.
    b->busy = false;
    b->window->owner->Draw(*b->window);  // drawing may have waited for a free buffer
}

void WaylandBackend::FreeBuffer(Buffer& b) {
    if (b.buffer) {
        wl_buffer_destroy(b.buffer);
    }
    if (b.pixels) {
        munmap(b.pixels, b.size);
    }
    Window* window = b.window;
    // Everything is reset except the back pointer, which is set only in CreateNative.
    b = Buffer{};
    b.window = window;
}

WaylandBackend::Buffer* WaylandBackend::FreeBuffer(Window& w, int32_t width, int32_t height) {
    for (Buffer& b : w.buffers) {
        // An idle buffer of the same size is reused as it is.
        if (!b.busy && b.buffer && b.width == width && b.height == height) {
            return &b;
        }
    }
    for (Buffer& b : w.buffers) {
        if (b.busy) {
            continue;
        }
        // Otherwise the first idle buffer, whether empty or of another size, is replaced. For
        // example, 800×480 gives stride 3200 and 1,536,000 bytes.
        FreeBuffer(b);
        const int32_t stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width);
        const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(height);
        const int fd = memfd_create("quillon-buffer", MFD_CLOEXEC);
        // When a step fails, the buffer stays empty and the window stays dirty, so a later event
        // retries.
        if (fd < 0) {
            return nullptr;
        }
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
            close(fd);
            return nullptr;
        }
        void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (pixels == MAP_FAILED) {
            close(fd);
            return nullptr;
        }
        wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, static_cast<int32_t>(size));
        b.buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
        // The pool and the descriptor can go at once: the buffer and the mapping keep the memory.
        wl_shm_pool_destroy(pool);
        close(fd);
        static const wl_buffer_listener kBuffer = {BufferRelease};
        wl_buffer_add_listener(b.buffer, &kBuffer, &b);
        b.pixels = pixels;
        b.size = size;
        b.width = width;
        b.height = height;
        b.stride = stride;
        return &b;
    }
    return nullptr;  // both are on screen: the next release draws
}

void WaylandBackend::Draw(Window& w) {
    // Each condition has an event that calls Draw again: configure, Present or SetOverlay,
    // FrameDone, and BufferRelease.
    if (!w.visible || !w.configured || !w.dirty || w.frame || !w.image) {
        return;
    }
    const int32_t width = cairo_image_surface_get_width(w.image);
    const int32_t height = cairo_image_surface_get_height(w.image);
    Buffer* b = FreeBuffer(w, width, height);
    if (!b) {
        return;
    }
    // The image's RGB24 pixels are the buffer's XRGB8888 ones: the same bytes, row by row.
    cairo_surface_t* target = cairo_image_surface_create_for_data(
        static_cast<unsigned char*>(b->pixels), CAIRO_FORMAT_RGB24, width, height, b->stride);
    cairo_t* cr = cairo_create(target);
    // Copies the image's pixels instead of blending them with what the buffer held before.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, w.image, 0, 0);
    cairo_paint(cr);
    if (w.overlay) {
        cairo_set_source_surface(cr, w.overlay, w.overlayAt.x, w.overlayAt.y);
        cairo_paint(cr);
    }
    cairo_destroy(cr);
    // The wrapper does not own the buffer's memory, so destroying it leaves the pixels in place.
    cairo_surface_flush(target);
    cairo_surface_destroy(target);

    static const wl_callback_listener kFrame = {FrameDone};
    // The frame is asked for before the commit, so it belongs to this commit.
    w.frame = wl_surface_frame(w.surface);
    wl_callback_add_listener(w.frame, &kFrame, &w);
    wl_surface_attach(w.surface, b->buffer, 0, 0);
    wl_surface_damage_buffer(w.surface, 0, 0, width, height);
    wl_surface_commit(w.surface);
    b->busy = true;
    w.dirty = false;
    wl_display_flush(display_);
}

void WaylandBackend::EndIfLost() {
    // A nonzero value is an errno code once the connection has failed.
    const int error = wl_display_get_error(display_);
    if (error == 0) {
        return;
    }
    // The unit restarts the launcher; nothing drawn or queued can be kept without the compositor.
    UiReport(Fill(says::kUiLostCompositor, {{"error", std::strerror(error)}}));
    std::_Exit(1);
}

void WaylandBackend::ReadAndDispatch(int timeoutMs) {
    if (!readPrepared_) {
        // prepare_read fails while events are already queued, so those are dispatched first. A
        // read prepared by PrepareWait is used as it is.
        while (wl_display_prepare_read(display_) != 0) {
            wl_display_dispatch_pending(display_);
            EndIfLost();
        }
    }
    readPrepared_ = false;
    wl_display_flush(display_);  // EAGAIN (a full socket) is flushed again below
    pollfd p{wl_display_get_fd(display_), POLLIN, 0};
    // Every prepared read ends in either a read or a cancel, as libwayland requires.
    if (poll(&p, 1, timeoutMs) > 0) {
        wl_display_read_events(display_);  // a lost connection shows in the error below
    } else {
        wl_display_cancel_read(display_);
    }
    wl_display_dispatch_pending(display_);
    EndIfLost();
    // The list is read again on each turn, because a procedure can destroy a window, and
    // DestroyNative removes that window's requests from the list.
    while (!closes_.empty()) {
        const HWND hwnd = closes_.front();
        closes_.erase(closes_.begin());
        // Sent, not posted, as on X11: the close box only reaches the procedure (which hides).
        SendMessageW(hwnd, WM_CLOSE, 0, 0);
    }
    wl_display_flush(display_);
}

void WaylandBackend::Pump() {
    // A zero timeout: only what has already arrived is read.
    ReadAndDispatch(0);
}

int WaylandBackend::PrepareWait() {
    if (!readPrepared_) {
        if (wl_display_prepare_read(display_) != 0) {
            // kEventsQueued tells the caller not to wait on the descriptor.
            return kEventsQueued;  // read already: only dispatching (Pump) sees them
        }
        // The prepared read stays open for the next ReadAndDispatch, which then does not prepare
        // again.
        readPrepared_ = true;
    }
    wl_display_flush(display_);
    return wl_display_get_fd(display_);
}

void WaylandBackend::Button(wl_surface* surface, bool down, int32_t x, int32_t y) {
    pointKnown_ = true;
    lastPoint_ = POINT{x, y};
    if (modal_) {
        if (surface == modal_->surface) {
            // While a modal loop runs, only input on its surface is kept; the rest is dropped.
            modal_->events.push_back({down ? ModalEvent::Press : ModalEvent::Release, x, y, 0});
        }
        return;
    }
    const Window* w = WindowOf(surface);
    if (!w || !w->hwnd || !w->visible) {
        return;
    }
    // Clamped to 16 bits for MAKELPARAM; for example, x = 40000 is sent as 32767.
    const LPARAM at = MAKELPARAM(std::clamp(x, -32768, 32767), std::clamp(y, -32768, 32767));
    PostMessageW(w->hwnd, down ? WM_LBUTTONDOWN : WM_LBUTTONUP, down ? MK_LBUTTON : 0, at);
}

bool WaylandBackend::QueryCursorPos(POINT* point) {
    if (pointKnown_) {
        *point = lastPoint_;
    }
    return pointKnown_;
}

void WaylandBackend::Motion(wl_surface* surface, int32_t x, int32_t y) {
    pointKnown_ = true;
    lastPoint_ = POINT{x, y};
    // Outside a modal loop, motion only updates the last known point; no message is posted.
    if (modal_ && surface == modal_->surface) {
        modal_->events.push_back({ModalEvent::Motion, x, y, 0});
    }
}

void WaylandBackend::Key(xkb_keysym_t sym) {
    if (modal_) {
        // Keys are used only by modal loops; at other times they are dropped.
        modal_->events.push_back({ModalEvent::Key, 0, 0, sym});
    }
}
