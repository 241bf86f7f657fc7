/*
 * Adds, repaints and removes one notification-area icon for the main window. Every
 * Shell_NotifyIconW request is built by Record, so all three share window_ and id 1. LoadIcons has
 * to succeed before Add for the icon to have a picture, and Add has to come before Update and
 * Remove because it is what stores the window.
 */
#include "QUILLON/view/trayicon.h"

#include <cstring>

#include "QUILLON/core/commandids.h"
#include "QUILLON/view/icons.h"

namespace {
constexpr UINT kTrayIconId = 1;
}  // namespace

NOTIFYICONDATAW TrayIcon::Record(bool connected) const {
    NOTIFYICONDATAW data;
    std::memset(&data, 0, sizeof data);
    // The version-1 size limits the record to the fields set here: message, icon, window and id,
    // with no tooltip.
    data.cbSize = NOTIFYICONDATAW_V1_SIZE;
    data.hWnd = window_;
    data.uID = kTrayIconId;
    data.uFlags = NIF_MESSAGE | NIF_ICON;
    data.uCallbackMessage = WM_TRAYNOTIFY;
    data.hIcon = connected ? connected_ : disconnected_;
    return data;
}

bool TrayIcon::LoadIcons() {
    connected_ = IconFromResource(IDI_CONNECTED);
    disconnected_ = IconFromResource(IDI_DISCONNECTED);
    return connected_ != nullptr && disconnected_ != nullptr;
}

void TrayIcon::DestroyIcons() {
    if (connected_ != nullptr) {
        DestroyIcon(connected_);
        connected_ = nullptr;
    }
    if (disconnected_ != nullptr) {
        DestroyIcon(disconnected_);
        disconnected_ = nullptr;
    }
}

bool TrayIcon::Add(HWND hwnd, bool connected) {
    window_ = hwnd;
    const NOTIFYICONDATAW data = Record(connected);
    return Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
}

bool TrayIcon::Update(bool connected) {
    const NOTIFYICONDATAW data = Record(connected);
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

bool TrayIcon::Remove() {
    // Deletion is matched on window and id only, so the picture chosen here makes no difference.
    const NOTIFYICONDATAW data = Record(false);
    const bool removed = Shell_NotifyIconW(NIM_DELETE, &data) != FALSE;
    window_ = nullptr;
    return removed;
}
