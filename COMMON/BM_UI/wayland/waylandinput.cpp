/*
 * Turns a Wayland seat's pointer, touch and keyboard events into Button, Motion and Key calls on a
 * WaylandInputSink. SetSeat attaches the seat listener. Capabilities then binds or drops each
 * device as the seat reports it, attaching the static listener tables with this object as their
 * data. Pointer and touch keep their surface and last whole-pixel position, because button, up and
 * release events carry no position of their own; only the left button and the first finger reach
 * the sink. The keyboard path compiles the compositor's keymap into an xkb state, which
 * KeyModifiers keeps current and KeyEvent turns into one key symbol per press.
 */
#include "COMMON/BM_UI/wayland/waylandinput.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include "COMMON/BM_UI/wayland/waylandrelease.h"

namespace {
// 1u << 20 is 1048576 bytes. KeyMap rejects a size above it, or a size of zero, and then no keys
// reach the sink until a later keymap succeeds.
constexpr uint32_t kMaxKeymapBytes = 1u << 20;  // a keymap is some tens of kilobytes

// Truncates the 24.8 fixed-point value toward zero, so 10.75 becomes 10 and -0.5 becomes 0.
int32_t Whole(wl_fixed_t v) {
    return wl_fixed_to_int(v);
}
}  // namespace

// Filled field by field: the structures grow with the protocol's versions (the seat is bound at
// version 4, so the later events never come).
const wl_pointer_listener WaylandInput::kPointerListener = [] {
    // The empty braces zero the whole structure first, so any member not named below is a null
    // function pointer.
    wl_pointer_listener l{};
    l.enter = PointerEnter;
    l.leave = PointerLeave;
    l.motion = PointerMotion;
    l.button = PointerButton;
    l.axis = PointerAxis;
    return l;
}();
const wl_touch_listener WaylandInput::kTouchListener = [] {
    wl_touch_listener l{};
    l.down = TouchDown;
    l.up = TouchUp;
    l.motion = TouchMotion;
    l.frame = TouchFrame;
    l.cancel = TouchCancel;
    return l;
}();
const wl_keyboard_listener WaylandInput::kKeyboardListener = [] {
    wl_keyboard_listener l{};
    l.keymap = KeyMap;
    l.enter = KeyEnter;
    l.leave = KeyLeave;
    l.key = KeyEvent;
    l.modifiers = KeyModifiers;
    l.repeat_info = KeyRepeat;
    return l;
}();

// The sink is held by reference, so it must outlive this object and every event dispatched to it.
WaylandInput::WaylandInput(WaylandInputSink& sink) : sink_(sink) {}

// The xkb state and keymap go before the context they were compiled in, and each device proxy goes
// before the seat it came from. ReleaseHandle skips any that were never made.
WaylandInput::~WaylandInput() {
    DropKeymap();
    ReleaseHandle(xkb_, xkb_context_unref);
    ReleaseHandle(pointer_, wl_pointer_destroy);
    ReleaseHandle(touch_, wl_touch_destroy);
    ReleaseHandle(keyboard_, wl_keyboard_destroy);
    ReleaseHandle(seat_, wl_seat_destroy);
}

void WaylandInput::SetSeat(wl_seat* seat) {
    // The listener is static because libwayland keeps only its address. SeatName ignores the
    // seat's name.
    static const wl_seat_listener kSeatListener = {Capabilities, SeatName};
    seat_ = seat;
    // A null seat only clears the member, and HasSeat then reports false.
    if (seat_) {
        wl_seat_add_listener(seat_, &kSeatListener, this);
    }
}

// Each capability bit is compared with the proxy already held, so an announcement that repeats the
// same bits changes nothing, a new bit binds the device and a lost bit releases it. Example: caps
// going from pointer|keyboard to keyboard only releases the pointer and forgets its surface, while
// the keyboard and its keymap stay.
void WaylandInput::Capabilities(void* data, wl_seat* seat, uint32_t caps) {
    auto* self = static_cast<WaylandInput*>(data);
    const bool pointer = (caps & WL_SEAT_CAPABILITY_POINTER) != 0;
    const bool touch = (caps & WL_SEAT_CAPABILITY_TOUCH) != 0;
    const bool keyboard = (caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
    if (pointer && !self->pointer_) {
        self->pointer_ = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(self->pointer_, &kPointerListener, self);
    } else if (!pointer && self->pointer_) {
        ReleaseHandle(self->pointer_, wl_pointer_destroy);
        // PointerMotion and PointerButton need a surface, so they report nothing until the next
        // enter.
        self->pointerSurface_ = nullptr;
    }
    if (touch && !self->touch_) {
        self->touch_ = wl_seat_get_touch(seat);
        wl_touch_add_listener(self->touch_, &kTouchListener, self);
    } else if (!touch && self->touch_) {
        ReleaseHandle(self->touch_, wl_touch_destroy);
        // Clearing the id lets the first TouchDown from a later touch device start a new press.
        self->touchId_ = -1;
    }
    if (keyboard && !self->keyboard_) {
        self->keyboard_ = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(self->keyboard_, &kKeyboardListener, self);
    } else if (!keyboard && self->keyboard_) {
        ReleaseHandle(self->keyboard_, wl_keyboard_destroy);
    }
}

// Enter reports a motion at once, so the sink knows where the pointer is before any button
// arrives.
void WaylandInput::PointerEnter(void* data, wl_pointer*, uint32_t, wl_surface* surface, wl_fixed_t x,
                                wl_fixed_t y) {
    auto* self = static_cast<WaylandInput*>(data);
    self->pointerSurface_ = surface;
    self->pointerX_ = Whole(x);
    self->pointerY_ = Whole(y);
    self->sink_.Motion(surface, self->pointerX_, self->pointerY_);
}

// Only a leave from the surface currently entered clears it; a leave naming another surface is
// ignored.
void WaylandInput::PointerLeave(void* data, wl_pointer*, uint32_t, wl_surface* surface) {
    auto* self = static_cast<WaylandInput*>(data);
    if (self->pointerSurface_ == surface) {
        self->pointerSurface_ = nullptr;
    }
}

// The position is kept even with no surface, but the sink hears of motion only while a surface is
// entered.
void WaylandInput::PointerMotion(void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
    auto* self = static_cast<WaylandInput*>(data);
    self->pointerX_ = Whole(x);
    self->pointerY_ = Whole(y);
    if (self->pointerSurface_) {
        self->sink_.Motion(self->pointerSurface_, self->pointerX_, self->pointerY_);
    }
}

// Other buttons, and presses made while no surface is entered, are dropped. The position used is
// the one from the last enter or motion.
void WaylandInput::PointerButton(void* data, wl_pointer*, uint32_t, uint32_t, uint32_t button,
                                 uint32_t state) {
    auto* self = static_cast<WaylandInput*>(data);
    if (button != BTN_LEFT || !self->pointerSurface_) {
        return;
    }
    self->sink_.Button(self->pointerSurface_, state == WL_POINTER_BUTTON_STATE_PRESSED, self->pointerX_,
                       self->pointerY_);
}

void WaylandInput::TouchDown(void* data, wl_touch*, uint32_t, uint32_t, wl_surface* surface, int32_t id,
                             wl_fixed_t x, wl_fixed_t y) {
    auto* self = static_cast<WaylandInput*>(data);
    if (self->touchId_ >= 0 || !surface) {
        return;  // a second finger is no second button
    }
    self->touchId_ = id;
    self->touchSurface_ = surface;
    self->touchX_ = Whole(x);
    self->touchY_ = Whole(y);
    self->sink_.Motion(surface, self->touchX_, self->touchY_);
    self->sink_.Button(surface, true, self->touchX_, self->touchY_);
}

// Only the finger holding the press moves it. The touchId_ < 0 test also stops an id of -1 from
// matching the "none down" value.
void WaylandInput::TouchMotion(void* data, wl_touch*, uint32_t, int32_t id, wl_fixed_t x, wl_fixed_t y) {
    auto* self = static_cast<WaylandInput*>(data);
    if (id != self->touchId_ || self->touchId_ < 0) {
        return;
    }
    self->touchX_ = Whole(x);
    self->touchY_ = Whole(y);
    self->sink_.Motion(self->touchSurface_, self->touchX_, self->touchY_);
}

// touchId_ is cleared before the sink is called, and the release goes to the position of the last
// down or motion.
void WaylandInput::TouchUp(void* data, wl_touch*, uint32_t, uint32_t, int32_t id) {
    auto* self = static_cast<WaylandInput*>(data);
    if (id != self->touchId_ || self->touchId_ < 0) {
        return;
    }
    self->touchId_ = -1;
    self->sink_.Button(self->touchSurface_, false, self->touchX_, self->touchY_);
    self->touchSurface_ = nullptr;
}

void WaylandInput::TouchCancel(void* data, wl_touch*) {
    // The compositor took the touch for itself (a gesture): no release, so no tap.
    auto* self = static_cast<WaylandInput*>(data);
    self->touchId_ = -1;
    self->touchSurface_ = nullptr;
}

// Leaves both pointers null, so KeyEvent and KeyModifiers do nothing until a new keymap compiles.
void WaylandInput::DropKeymap() {
    ReleaseHandle(keyState_, xkb_state_unref);
    ReleaseHandle(keymap_, xkb_keymap_unref);
}

// The old keymap is dropped before any check, so a keymap that is rejected or fails to compile
// leaves no state at all, not the previous one. The xkb context is made on the first keymap and
// reused after that. fd is closed on every path.
void WaylandInput::KeyMap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
    auto* self = static_cast<WaylandInput*>(data);
    self->DropKeymap();
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0 && size <= kMaxKeymapBytes) {
        void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (text != MAP_FAILED) {
            if (!self->xkb_) {
                self->xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
            }
            if (self->xkb_) {
                // The compositor's text ends in a NUL within `size`; the length excludes it.
                self->keymap_ =
                    xkb_keymap_new_from_buffer(self->xkb_, static_cast<const char*>(text), size - 1,
                                               XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
            }
            munmap(text, size);
        }
        // keymap_ is still null here if mmap or compilation failed, because DropKeymap cleared it
        // above.
        if (self->keymap_) {
            self->keyState_ = xkb_state_new(self->keymap_);
        }
    }
    close(fd);
}

// Releases are ignored. xkb_state_key_get_one_sym applies the current modifiers and gives
// XKB_KEY_NoSymbol for a key that produces several symbols. Example: evdev code 30 becomes xkb
// keycode 38.
void WaylandInput::KeyEvent(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
    auto* self = static_cast<WaylandInput*>(data);
    if (state != WL_KEYBOARD_KEY_STATE_PRESSED || !self->keyState_) {
        return;
    }
    // Wayland sends evdev codes; xkb's are 8 higher.
    self->sink_.Key(xkb_state_key_get_one_sym(self->keyState_, key + 8));
}

// Passes the compositor's depressed, latched and locked modifier masks through, with the layout
// given as the locked group and both other layout values zero.
void WaylandInput::KeyModifiers(void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched,
                                uint32_t locked, uint32_t group) {
    auto* self = static_cast<WaylandInput*>(data);
    if (self->keyState_) {
        xkb_state_update_mask(self->keyState_, depressed, latched, locked, 0, 0, group);
    }
}
