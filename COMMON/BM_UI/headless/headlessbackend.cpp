// The headless backend: no display. Windows are their backing images (read by tests), the screen
// size comes from QUILLON_SCREEN, menus take the injected choice (menu.cpp), the tray icon is
// state only.
#include <cstdlib>
#include <string>

#include "COMMON/BM_UI/uibackend.h"
#include "COMMON/BM_UI/uireport.h"

namespace {
constexpr int32_t kDefaultWidth = 800;
constexpr int32_t kDefaultHeight = 480;
constexpr int32_t kMaxSide = 10000;

// "WIDTHxHEIGHT" with each side in 1..10000; false for anything else.
bool ParseScreen(const char* text, int32_t* width, int32_t* height) {
    // A null text, as from an unset variable, fails, and the outputs are written only when the
    // whole text is valid.
    if (!text) {
        return false;
    }
    const std::string s(text);
    const size_t x = s.find('x');
    // The 'x' needs one to five digits on each side, so "1024x600" passes with x at 4, while
    // "x600", "800x" and "100000x1" fail here; five digits cannot overflow int32_t.
    if (x == std::string::npos || x == 0 || x + 1 >= s.size() || x > 5 || s.size() - x - 1 > 5) {
        return false;
    }
    int32_t v[2] = {0, 0};
    const std::string parts[2] = {s.substr(0, x), s.substr(x + 1)};
    for (int i = 0; i < 2; ++i) {
        for (char c : parts[i]) {
            if (c < '0' || c > '9') {
                return false;
            }
            v[i] = v[i] * 10 + (c - '0');
        }
        // Zero and sides above 10000 are refused, so "0x480" fails although it is well formed.
        if (v[i] < 1 || v[i] > kMaxSide) {
            return false;
        }
    }
    *width = v[0];
    *height = v[1];
    return true;
}

class HeadlessBackend final : public UiBackend {
public:
    HeadlessBackend() {
        const char* env = std::getenv("QUILLON_SCREEN");
        // Unset, empty or invalid values all fall back to 800x480, and only a non-empty invalid
        // value is reported.
        if (!ParseScreen(env, &width_, &height_)) {
            if (env && *env) {
                UiReport(Fill(says::kUiBadScreenSize));
            }
            width_ = kDefaultWidth;
            height_ = kDefaultHeight;
        }
    }

    const char* Name() const override { return "headless"; }
    bool HasScreen() const override { return false; }
    RECT ScreenRect() override { return RECT{0, 0, width_, height_}; }
    // This is the same rect as the screen, so no part of the screen is reserved.
    RECT WorkArea() override { return ScreenRect(); }
    // Creation always succeeds with native handle 0, which the no-op methods below receive and
    // ignore.
    bool CreateNative(HWND, const RECT&, const std::u16string&, const std::u16string&,
                      uintptr_t* native) override {
        *native = 0;
        return true;
    }
    void DestroyNative(uintptr_t) override {}
    void SetVisible(uintptr_t, bool) override {}
    void SetTitle(uintptr_t, const std::u16string&) override {}
    void Present(uintptr_t, cairo_surface_t*) override {}
    void Raise(uintptr_t, bool) override {}
    void Pump() override {}
    // Not asked: without a screen the layer takes the injected choice.
    uintptr_t TrackMenu(const std::vector<BmMenuItem>&, int32_t, int32_t, UINT, uint32_t) override {
        return 0;
    }
    void TrayChanged(bool, cairo_surface_t*) override {}
    // The icon is never docked, and its rect is empty.
    bool TrayDocked() override { return false; }
    RECT TrayIconRect() override { return RECT{}; }
    void SetUiCursorShape(UiCursorShape) override {}
    // No cursor position is reported, and the POINT is left unchanged.
    bool QueryCursorPos(POINT*) override { return false; }

private:
    int32_t width_ = kDefaultWidth;
    int32_t height_ = kDefaultHeight;
};
}  // namespace

// Each call returns a new owning pointer whose constructor reads QUILLON_SCREEN afresh.
std::unique_ptr<UiBackend> MakeHeadlessBackend() {
    return std::make_unique<HeadlessBackend>();
}
