// The Wayland backend's constructor in a build without Wayland support: the layer then notes that
// and passes on to X11 or headless.
#include "COMMON/BM_TEXT/saying.h"
#include "COMMON/BM_UI/uibackend.h"

std::unique_ptr<UiBackend> MakeWaylandBackend(std::string* whyNot) {
    *whyNot = Fill(says::kUiWaylandNotBuiltIn).text;
    return nullptr;
}
