// The Wayland backend: one connection to the compositor; a top-level window is a wl_surface with
// an xdg_toplevel (app_id "quillon", full screen for the kiosk window) showing its backing image
// through at most two wl_shm buffers, drawn again only when the image changed and the compositor
// asked for the next frame. A hidden window has no role and no buffer. The pop-up menu and the
// message box are drawn into the window's own surface, over its image. No tray exists.
#pragma once

#include <cairo.h>
#include <wayland-client.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "COMMON/BM_UI/uibackend.h"
#include "COMMON/BM_UI/wayland/waylandinput.h"
#include "xdg-shell-client-protocol.h"

class WaylandBackend final : public UiBackend, private WaylandInputSink {
public:
    // Connects to the compositor named by WAYLAND_DISPLAY and reads its globals and the output's
    // mode; nullptr (and the reason) when that fails.
    static std::unique_ptr<WaylandBackend> Open(std::string* whyNot);
    ~WaylandBackend() override;

    const char* Name() const override { return "wayland"; }
    RECT ScreenRect() override { return RECT{0, 0, screenWidth_, screenHeight_}; }
    RECT WorkArea() override { return ScreenRect(); }
    bool CreateNative(HWND hwnd, const RECT& rect, const std::u16string& className,
                      const std::u16string& title, uintptr_t* native) override;
    void DestroyNative(uintptr_t native) override;
    void SetVisible(uintptr_t native, bool visible) override;
    void SetTitle(uintptr_t native, const std::u16string& title) override;
    void Present(uintptr_t native, cairo_surface_t* image) override;
    void Raise(uintptr_t native, bool visible) override;
    void SetFullScreen(uintptr_t native) override;
    void RunMessageBox(uintptr_t owner, const std::u16string& caption,
                       const std::u16string& text) override;  // waylandmodal.cpp
    void Pump() override;
    int PrepareWait() override;
    uintptr_t TrackMenu(const std::vector<BmMenuItem>& items, int32_t x, int32_t y, UINT flags,
                        uint32_t timeoutMs) override;  // waylandmodal.cpp
    void TrayChanged(bool, cairo_surface_t*) override {}
    bool TrayDocked() override { return false; }
    RECT TrayIconRect() override { return RECT{}; }
    void SetUiCursorShape(UiCursorShape) override {}
    // Where the pointer or finger last was on one of our windows (full screen: screen
    // coordinates); false until then.
    bool QueryCursorPos(POINT* point) override;

private:
    struct Window;
    struct Buffer {
        Window* window = nullptr;
        wl_buffer* buffer = nullptr;
        void* pixels = nullptr;
        size_t size = 0;
        int32_t width = 0;
        int32_t height = 0;
        int32_t stride = 0;
        bool busy = false;  // attached, not yet released by the compositor
    };
    struct Window {
        WaylandBackend* owner = nullptr;
        HWND hwnd = nullptr;
        wl_surface* surface = nullptr;
        xdg_surface* xdgSurface = nullptr;
        xdg_toplevel* toplevel = nullptr;
        std::u16string title;
        bool fullScreen = false;
        bool visible = false;
        uint64_t shownAt = 0;     // order of showing
        bool configured = false;  // the first configure of this role arrived
        int32_t pendingWidth = 0;
        int32_t pendingHeight = 0;
        bool dirty = false;                // the image changed since it was last drawn
        wl_callback* frame = nullptr;      // the compositor has yet to ask for the next frame
        cairo_surface_t* image = nullptr;  // the backing image last presented (own reference)
        // Drawn over the image while a menu or message box runs in this window (own reference).
        cairo_surface_t* overlay = nullptr;
        POINT overlayAt{};
        Buffer buffers[2];
    };
    // Input on the window a modal loop (menu, message box) runs in, in arrival order.
    struct ModalEvent {
        enum Kind { Press, Release, Motion, Key } kind;
        int32_t x;
        int32_t y;
        xkb_keysym_t sym;
    };
    struct Modal {
        wl_surface* surface = nullptr;
        std::vector<ModalEvent> events;
    };

    explicit WaylandBackend(wl_display* display);
    bool ReadGlobals(std::string* whyNot);

    static void Global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t version);
    static void GlobalRemove(void*, wl_registry*, uint32_t) {}
    static void OutputGeometry(void* data, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t,
                               const char*, const char*, int32_t transform);
    static void OutputMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t);
    static void OutputDone(void*, wl_output*) {}
    static void OutputScale(void* data, wl_output*, int32_t factor);
    static void Ping(void* data, xdg_wm_base* base, uint32_t serial);
    static void SurfaceConfigure(void* data, xdg_surface* surface, uint32_t serial);
    static void ToplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*);
    static void ToplevelClose(void* data, xdg_toplevel*);
    static void FrameDone(void* data, wl_callback* callback, uint32_t);
    static void BufferRelease(void* data, wl_buffer*);

    // WaylandInputSink.
    void Button(wl_surface* surface, bool down, int32_t x, int32_t y) override;
    void Motion(wl_surface* surface, int32_t x, int32_t y) override;
    void Key(xkb_keysym_t sym) override;

    Window* WindowFor(uintptr_t native);
    Window* WindowOf(wl_surface* surface);
    void GiveRole(Window& w);
    void DropRole(Window& w);
    // Everything the window holds of the compositor's, its surface last.
    void ReleaseWindow(Window& w);
    // Draws the image (and overlay) into a free buffer and commits it, when the window is shown,
    // configured, dirty and not waiting for a frame.
    void Draw(Window& w);
    Buffer* FreeBuffer(Window& w, int32_t width, int32_t height);
    static void FreeBuffer(Buffer& b);
    // Reads and dispatches what the compositor sent, without waiting; ends the process when the
    // connection is lost.
    void ReadAndDispatch(int timeoutMs);
    void EndIfLost();
    void SetOverlay(Window& w, cairo_surface_t* overlay, POINT at);
    // The shown window a menu is drawn in (the most recently shown one), or nullptr.
    Window* ShownWindow();
    // Runs `handle` on each input event of the modal window until it returns false, StopRequested
    // or timeoutMs (0: no limit) passes; false when it ended without `handle` ending it.
    template <typename Handle>
    bool RunModal(Window& w, uint32_t timeoutMs, Handle handle);

    wl_display* display_;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    xdg_wm_base* wmBase_ = nullptr;
    wl_output* output_ = nullptr;
    int32_t outputTransform_ = WL_OUTPUT_TRANSFORM_NORMAL;
    int32_t outputScale_ = 1;
    int32_t modeWidth_ = 0;
    int32_t modeHeight_ = 0;
    int32_t screenWidth_ = 0;
    int32_t screenHeight_ = 0;
    std::unique_ptr<WaylandInput> input_;
    std::map<uintptr_t, std::unique_ptr<Window>> windows_;
    uintptr_t nextId_ = 1;
    uint64_t shows_ = 0;
    std::vector<HWND> closes_;  // close requests, sent once dispatching is over
    bool readPrepared_ = false;
    bool pointKnown_ = false;
    POINT lastPoint_{};
    Modal* modal_ = nullptr;
};
