// Screen metrics, the work area, the cursor and the message box.
#include "COMMON/BM_UI/uireport.h"
#include "COMMON/BM_UI/uistate.h"
#include "COMMON/BM_UI/uitext.h"

namespace {
// Static cursor objects handed out by LoadCursorW, so their handles stay valid for the whole
// process and need no destroying.
BmCursor gArrow{UiCursorShape::Arrow};
BmCursor gWait{UiCursorShape::Wait};
}  // namespace

// The screen size is asked of the backend on each call.
int32_t GetSystemMetrics(int32_t index) {
    const RECT screen = Backend().ScreenRect();
    switch (index) {
        case SM_CXSCREEN:
            return screen.right - screen.left;
        case SM_CYSCREEN:
            return screen.bottom - screen.top;
        default:
            // The window manager draws caption and frame; menu bars do not exist here.
            return 0;
    }
}

// Only SPI_GETWORKAREA is answered; any other action returns FALSE without writing pvParam.
BOOL SystemParametersInfoW(UINT action, UINT, void* pvParam, UINT) {
    if (action != SPI_GETWORKAREA || !pvParam) {
        return FALSE;
    }
    *static_cast<RECT*>(pvParam) = Backend().WorkArea();
    return TRUE;
}

// Names are compared by pointer with IDC_WAIT and IDC_ARROW, so any other pointer gives nullptr.
HCURSOR LoadCursorW(HINSTANCE, const char16_t* name) {
    if (name == IDC_WAIT) {
        return &gWait;
    }
    if (name == IDC_ARROW) {
        return &gArrow;
    }
    return nullptr;
}

// Any cursor but the wait one, nullptr included, shows the arrow shape.
HCURSOR SetCursor(HCURSOR cursor) {
    UiState& ui = Ui();
    HCURSOR previous = ui.currentCursor;
    ui.currentCursor = cursor;
    Backend().SetUiCursorShape(cursor && cursor->shape == UiCursorShape::Wait ? UiCursorShape::Wait
                                                                              : UiCursorShape::Arrow);
    return previous;
}

// Without a backend pointer the last injected tap position is given, and the call still succeeds.
BOOL GetCursorPos(POINT* point) {
    if (!point) {
        return FALSE;
    }
    if (!Backend().QueryCursorPos(point)) {
        *point = Ui().injected.Cursor();
    }
    return TRUE;
}

// Null caption or text becomes empty, the style is ignored, and IDOK is returned once the backend
// returns.
int32_t MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, UINT) {
    const std::u16string captionText = caption ? std::u16string(caption, Utf16Length(caption)) : u"";
    const std::u16string bodyText = text ? std::u16string(text, Utf16Length(text)) : u"";
    UiReport(Fill(says::kMessageBoxShown,
                  {{"caption", Utf16ToUtf8(captionText)}, {"text", Utf16ToUtf8(bodyText)}}));
    const BmWindow* w = LocalWindow(owner);
    Backend().RunMessageBox(w ? w->native : 0, captionText, bodyText);
    return IDOK;
}
