// Icons and the one notification-area icon the program shows. The state lives here; the backend
// shows it (X11: an XEmbed tray client) and reports taps as the callback message.
#include <cstring>

#include "COMMON/BM_UI/uicontrol.h"
#include "COMMON/BM_UI/uireport.h"
#include "COMMON/BM_UI/uistate.h"

namespace {
// The largest icon side, in pixels, that CreateIconFromPixels accepts.
constexpr int32_t kMaxIconSide = 256;

// Gives nullptr unless the handle is registered in Ui().icons.
BmIcon* Icon(HICON icon) {
    return icon && Ui().icons.count(icon) ? icon : nullptr;
}

// The tray icon is identified by window and id together; NIM_MODIFY and NIM_DELETE need both to
// match.
bool SameIcon(const TrayIconState& tray, const NOTIFYICONDATAW& d) {
    return tray.hwnd == d.hWnd && tray.id == d.uID;
}

// Takes the record's icon and callback into the state; false for a bad icon.
bool ApplyRecord(TrayIconState& tray, const NOTIFYICONDATAW& d) {
    // A null hIcon with NIF_ICON clears the picture; an unknown non-null handle fails before any
    // state changes. The old surface reference is dropped and a new one taken, so the tray's
    // picture outlives DestroyIcon.
    if (d.uFlags & NIF_ICON) {
        BmIcon* icon = Icon(d.hIcon);
        if (d.hIcon && !icon) {
            return false;
        }
        if (tray.iconSurface) {
            cairo_surface_destroy(tray.iconSurface);
        }
        tray.icon = icon;
        tray.iconResourceId = icon ? icon->resourceId : 0;
        tray.iconSurface = icon ? cairo_surface_reference(icon->surface) : nullptr;
    }
    if (d.uFlags & NIF_MESSAGE) {
        tray.callbackMessage = d.uCallbackMessage;
    }
    // Flags accumulate across calls, so NIF_MESSAGE, once set, stays set for PostTrayTap.
    tray.flags |= d.uFlags;
    return true;
}
}  // namespace

// Drops each icon's own surface reference; the tray's separate reference is untouched.
void DestroyAllIcons() {
    for (BmIcon* i : Ui().icons) {
        cairo_surface_destroy(i->surface);
        delete i;
    }
    Ui().icons.clear();
}

HICON CreateIconFromPixels(int32_t width, int32_t height, const uint32_t* argb, int32_t resourceId) {
    // Rejects null pixels and sides outside 1..256; argb must hold width * height values, row by
    // row.
    if (!argb || width < 1 || height < 1 || width > kMaxIconSide || height > kMaxIconSide) {
        return nullptr;
    }
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Cairo wants premultiplied alpha.
            const uint32_t p = argb[static_cast<size_t>(y) * width + x];
            const uint32_t a = p >> 24;
            // Each colour channel is scaled by alpha / 255, e.g. 0x80FF0000 gives a = 128, r = 255
            // * 128 / 255 = 128, stored as 0x80800000.
            const uint32_t r = ((p >> 16) & 0xFF) * a / 255;
            const uint32_t g = ((p >> 8) & 0xFF) * a / 255;
            const uint32_t b = (p & 0xFF) * a / 255;
            const uint32_t q = (a << 24) | (r << 16) | (g << 8) | b;
            // The 32-bit value is copied in host byte order, the order CAIRO_FORMAT_ARGB32 uses;
            // rows start stride bytes apart, which may exceed width * 4.
            std::memcpy(data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, &q, 4);
        }
    }
    // Tells cairo that its pixels were written directly, after the earlier flush.
    cairo_surface_mark_dirty(s);
    auto* icon = new BmIcon{width, height, resourceId, s};
    Ui().icons.insert(icon);
    return icon;
}

BOOL DestroyIcon(HICON icon) {
    BmIcon* i = Icon(icon);
    if (!i) {
        return FALSE;
    }
    if (Ui().tray.icon == i) {
        Ui().tray.icon = nullptr;  // the tray keeps its own reference to the picture
    }
    cairo_surface_destroy(i->surface);
    Ui().icons.erase(i);
    delete i;
    return TRUE;
}

int32_t IconResourceId(HICON icon) {
    BmIcon* i = Icon(icon);
    return i ? i->resourceId : 0;
}

BOOL Shell_NotifyIconW(DWORD action, const NOTIFYICONDATAW* data) {
    // Both the first-version record size and the full size are accepted, and the window must
    // belong to this process.
    if (!data || (data->cbSize != NOTIFYICONDATAW_V1_SIZE && data->cbSize != sizeof(NOTIFYICONDATAW)) ||
        !LocalWindow(data->hWnd)) {
        return FALSE;
    }
    UiState& ui = Ui();
    TrayIconState& tray = ui.tray;
    switch (action) {
        case NIM_ADD: {
            if (tray.present) {
                return FALSE;  // one icon per program
            }
            // The new state is built in a copy, so a bad icon leaves the current tray untouched.
            TrayIconState fresh;
            fresh.hwnd = data->hWnd;
            fresh.id = data->uID;
            if (!ApplyRecord(fresh, *data)) {
                return FALSE;
            }
            fresh.present = true;
            tray = fresh;
            UiReport(Fill(says::kTrayIconAdded, {{"icon", std::to_string(tray.iconResourceId)}}));
            break;
        }
        case NIM_MODIFY:
            // ApplyRecord fails only before changing anything, so FALSE here leaves the tray as it
            // was.
            if (!tray.present || !SameIcon(tray, *data) || !ApplyRecord(tray, *data)) {
                return FALSE;
            }
            UiReport(Fill(says::kTrayIconModified, {{"icon", std::to_string(tray.iconResourceId)}}));
            break;
        case NIM_DELETE:
            if (!tray.present || !SameIcon(tray, *data)) {
                return FALSE;
            }
            tray.present = false;
            UiReport(Fill(says::kTrayIconDeleted));
            break;
        default:
            return FALSE;
    }
    // The backend hears of every successful change while the surface is still held; for a deleted
    // icon the surface and state are released only afterwards.
    Backend().TrayChanged(tray.present, tray.iconSurface);
    if (!tray.present) {
        if (tray.iconSurface) {
            cairo_surface_destroy(tray.iconSurface);
        }
        tray = TrayIconState{};
    }
    return TRUE;
}

// The icon of a destroyed window goes with it: its taps would have nowhere to go.
void DropTrayOf(HWND window) {
    TrayIconState& tray = Ui().tray;
    if (!tray.present || tray.hwnd != window) {
        return;
    }
    // Same order as NIM_DELETE: the backend first, then the surface and state, with the report
    // last.
    tray.present = false;
    Backend().TrayChanged(tray.present, tray.iconSurface);
    if (tray.iconSurface) {
        cairo_surface_destroy(tray.iconSurface);
    }
    tray = TrayIconState{};
    UiReport(Fill(says::kTrayIconGoneWithWindow));
}

// docked and iconRect are asked of the backend only while an icon is present; otherwise they stay
// false and empty.
TrayRecord CurrentTray() {
    const TrayIconState& tray = Ui().tray;
    TrayRecord r;
    r.present = tray.present;
    r.hwnd = tray.hwnd;
    r.id = tray.id;
    r.callbackMessage = tray.callbackMessage;
    r.iconResourceId = tray.iconResourceId;
    if (tray.present) {
        r.docked = Backend().TrayDocked();
        r.iconRect = Backend().TrayIconRect();
    }
    return r;
}

// A tap on the icon: button down and up, each as the callback's lParam.
bool PostTrayTap(UINT mouseMessage) {
    // Needs a live owner window and a callback set through NIF_MESSAGE; wParam carries the icon
    // id.
    const TrayIconState& tray = Ui().tray;
    if (!tray.present || !LocalWindow(tray.hwnd) || !(tray.flags & NIF_MESSAGE)) {
        return false;
    }
    return PostLocalMessage(tray.hwnd, tray.callbackMessage, tray.id, static_cast<LPARAM>(mouseMessage));
}

BOOL InjectTrayTap() {
    // The release is posted only when the press was, and TRUE needs both.
    return PostTrayTap(WM_LBUTTONDOWN) && PostTrayTap(WM_LBUTTONUP) ? TRUE : FALSE;
}
