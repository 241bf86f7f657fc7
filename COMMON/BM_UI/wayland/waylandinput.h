// The seat of the Wayland backend: pointer, touch and keyboard turned into presses, releases,
// motion and keys on our surfaces. A touch point is the left button: down presses it at the
// point, up releases it where the point last was (so a seat with touch only taps as a pointer
// does); only the first finger counts. Keys come as xkbcommon key symbols.
#pragma once

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>

class WaylandInputSink {
public:
    virtual ~WaylandInputSink() = default;
    // The left button (or a finger) went down or up at (x, y) in the surface's coordinates.
    virtual void Button(wl_surface* surface, bool down, int32_t x, int32_t y) = 0;
    // The pointer (or the pressing finger) moved to (x, y) on the surface.
    virtual void Motion(wl_surface* surface, int32_t x, int32_t y) = 0;
    // A key was pressed.
    virtual void Key(xkb_keysym_t sym) = 0;
};

class WaylandInput {
public:
    explicit WaylandInput(WaylandInputSink& sink);
    ~WaylandInput();
    WaylandInput(const WaylandInput&) = delete;
    WaylandInput& operator=(const WaylandInput&) = delete;

    // Follows the seat's capabilities from now on (takes the seat; nullptr: none).
    void SetSeat(wl_seat* seat);
    bool HasSeat() const { return seat_ != nullptr; }

    // The listeners, for the seat's devices and for tests that feed events to them directly
    // (`data` is the WaylandInput).
    static const wl_pointer_listener kPointerListener;
    static const wl_touch_listener kTouchListener;
    static const wl_keyboard_listener kKeyboardListener;

private:
    static void Capabilities(void* data, wl_seat* seat, uint32_t caps);
    static void SeatName(void*, wl_seat*, const char*) {}

    static void PointerEnter(void* data, wl_pointer*, uint32_t, wl_surface* surface, wl_fixed_t x,
                             wl_fixed_t y);
    static void PointerLeave(void* data, wl_pointer*, uint32_t, wl_surface* surface);
    static void PointerMotion(void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y);
    static void PointerButton(void* data, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state);
    static void PointerAxis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}

    static void TouchDown(void* data, wl_touch*, uint32_t, uint32_t, wl_surface* surface, int32_t id,
                          wl_fixed_t x, wl_fixed_t y);
    static void TouchUp(void* data, wl_touch*, uint32_t, uint32_t, int32_t id);
    static void TouchMotion(void* data, wl_touch*, uint32_t, int32_t id, wl_fixed_t x, wl_fixed_t y);
    static void TouchFrame(void*, wl_touch*) {}
    static void TouchCancel(void* data, wl_touch*);

    static void KeyMap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size);
    static void KeyEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
    static void KeyLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
    static void KeyEvent(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state);
    static void KeyModifiers(void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched,
                             uint32_t locked, uint32_t group);
    static void KeyRepeat(void*, wl_keyboard*, int32_t, int32_t) {}

    void DropKeymap();

    WaylandInputSink& sink_;
    wl_seat* seat_ = nullptr;
    wl_pointer* pointer_ = nullptr;
    wl_touch* touch_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    wl_surface* pointerSurface_ = nullptr;
    int32_t pointerX_ = 0;
    int32_t pointerY_ = 0;
    // The finger that acts as the left button (-1: none down).
    int32_t touchId_ = -1;
    wl_surface* touchSurface_ = nullptr;
    int32_t touchX_ = 0;
    int32_t touchY_ = 0;
    xkb_context* xkb_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* keyState_ = nullptr;
};
