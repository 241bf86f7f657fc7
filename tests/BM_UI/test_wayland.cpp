// The Wayland backend's seat: touch, which no compositor here can inject, and the pointer, fed
// to the listeners as a compositor would send them. The real compositors (cage, Weston) are
// driven by scripts/test_cage and scripts/test_weston.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <functional>
#include <string>
#include <vector>

#include "COMMON/BM_UI/wayland/waylandinput.h"

namespace {
struct Recorder : WaylandInputSink {
    std::vector<std::string> seen;
    wl_surface* a = nullptr;
    std::string Name(wl_surface* s) const { return s == a ? "A" : "?"; }
    void Button(wl_surface* s, bool down, int32_t x, int32_t y) override {
        seen.push_back(Name(s) + (down ? " press " : " release ") + std::to_string(x) + "," +
                       std::to_string(y));
    }
    void Motion(wl_surface* s, int32_t x, int32_t y) override {
        seen.push_back(Name(s) + " at " + std::to_string(x) + "," + std::to_string(y));
    }
    void Key(xkb_keysym_t sym) override { seen.push_back("key " + std::to_string(sym)); }
};

int gSurfaceA;  // stands for a wl_surface: only its address is compared
wl_surface* const kA = reinterpret_cast<wl_surface*>(&gSurfaceA);

using Step = std::function<void(WaylandInput*)>;
Step Down(int32_t id, double x, double y) {
    return [=](WaylandInput* in) {
        WaylandInput::kTouchListener.down(in, nullptr, 1, 0, kA, id, wl_fixed_from_double(x),
                                          wl_fixed_from_double(y));
    };
}
Step Move(int32_t id, double x, double y) {
    return [=](WaylandInput* in) {
        WaylandInput::kTouchListener.motion(in, nullptr, 0, id, wl_fixed_from_double(x),
                                            wl_fixed_from_double(y));
    };
}
Step Up(int32_t id) {
    return [=](WaylandInput* in) { WaylandInput::kTouchListener.up(in, nullptr, 2, 0, id); };
}
Step Cancel() {
    return [](WaylandInput* in) { WaylandInput::kTouchListener.cancel(in, nullptr); };
}
Step Enter(double x, double y) {
    return [=](WaylandInput* in) {
        WaylandInput::kPointerListener.enter(in, nullptr, 1, kA, wl_fixed_from_double(x),
                                             wl_fixed_from_double(y));
    };
}
Step Leave() {
    return [](WaylandInput* in) { WaylandInput::kPointerListener.leave(in, nullptr, 3, kA); };
}
Step Point(double x, double y) {
    return [=](WaylandInput* in) {
        WaylandInput::kPointerListener.motion(in, nullptr, 0, wl_fixed_from_double(x),
                                              wl_fixed_from_double(y));
    };
}
Step Button(uint32_t button, bool pressed) {
    return [=](WaylandInput* in) {
        WaylandInput::kPointerListener.button(
            in, nullptr, 4, 0, button,
            pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    };
}
}  // namespace

TEST(WaylandInputTest, TouchAndPointerBecomeTheLeftButtonAtTheirPoint) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> seen;
    };
    const std::vector<Case> cases = {
        {"a tap presses and releases at the touch point",
         {Down(0, 10.75, 20.25), Up(0)},
         {"A at 10,20", "A press 10,20", "A release 10,20"}},
        {"the release is where the finger last was",
         {Down(3, 10, 20), Move(3, 30, 40), Up(3)},
         {"A at 10,20", "A press 10,20", "A at 30,40", "A release 30,40"}},
        {"a second finger is no second button",
         {Down(0, 1, 2), Down(1, 50, 60), Move(1, 70, 80), Up(1), Up(0)},
         {"A at 1,2", "A press 1,2", "A release 1,2"}},
        {"a cancelled touch releases nothing, and the next one taps",
         {Down(0, 5, 5), Cancel(), Up(0), Down(1, 7, 8), Up(1)},
         {"A at 5,5", "A press 5,5", "A at 7,8", "A press 7,8", "A release 7,8"}},
        {"motion and up of an unknown finger are ignored", {Move(4, 1, 1), Up(4)}, {}},
        {"the pointer's left button at the pointer",
         {Enter(5, 6), Point(15, 16), Button(BTN_LEFT, true), Button(BTN_LEFT, false)},
         {"A at 5,6", "A at 15,16", "A press 15,16", "A release 15,16"}},
        {"other buttons and buttons off our surfaces do nothing",
         {Enter(5, 6), Button(BTN_RIGHT, true), Leave(), Point(1, 1), Button(BTN_LEFT, true)},
         {"A at 5,6"}},
    };
    for (const Case& c : cases) {
        Recorder sink;
        sink.a = kA;
        WaylandInput input(sink);
        for (const Step& step : c.steps) {
            step(&input);
        }
        EXPECT_EQ(sink.seen, c.seen) << c.name;
    }
}
