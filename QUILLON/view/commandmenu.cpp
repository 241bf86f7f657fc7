/*
 * Shows the launcher's command menu as a popup at the cursor when the main window is tapped, and
 * passes the chosen command id to Launcher::RunCommand. The entries come from CommandMenuEntries
 * over the launcher's current facts, and each one is rebuilt as a new menu for every tap.
 * menuJustClosed links the two functions: ShowCommandMenu sets it once the menu has closed, the
 * next tap only clears it, and a WM_COMMAND clears it too.
 */
#include "QUILLON/view/commandmenu.h"

#include <vector>

#include "QUILLON/core/commandids.h"
#include "QUILLON/core/launcher.h"
#include "QUILLON/core/menumodel.h"

namespace {
void ShowCommandMenu(Launcher& launcher, int32_t& menuJustClosed, HWND owner) {
    const std::vector<MenuEntry> entries = CommandMenuEntries(launcher.MenuFacts());
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) {
        return;
    }
    for (const MenuEntry& entry : entries) {
        if (entry.IsSeparator()) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        } else {
            BmString text(entry.text);
            AppendMenuW(menu, MF_STRING | (entry.checked ? MF_CHECKED : MF_UNCHECKED), entry.id,
                        text.WideText());
        }
    }
    POINT cursor{};
    GetCursorPos(&cursor);
    // The owner must be the foreground window before TrackPopupMenu so the menu closes when the
    // user taps elsewhere; the WM_NULL posted afterwards is the usual companion step so the next
    // popup behaves.
    SetForegroundWindow(owner);
    TrackPopupMenu(menu, TPM_RIGHTALIGN | TPM_LEFTBUTTON, cursor.x, cursor.y, 0, owner, nullptr);
    PostMessageW(owner, WM_NULL, 0, 0);
    DestroyMenu(menu);
    menuJustClosed = 1;
}
}  // namespace

LRESULT HandleMenuMessage(Launcher& launcher, int32_t& menuJustClosed, HWND hwnd, UINT message, WPARAM wParam,
                          LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            menuJustClosed = 0;
            launcher.RunCommand(wParam);
            return 0;
        case WM_LBUTTONDOWN:
            if (menuJustClosed != 0) {
                // This tap closed the menu; it must not open it again at once.
                menuJustClosed = 0;
            } else {
                ShowCommandMenu(launcher, menuJustClosed, hwnd);
            }
            return DefWindowProcW(hwnd, message, wParam, lParam);
        case WM_TRAYNOTIFY:
            if (lParam == static_cast<LPARAM>(WM_LBUTTONUP)) {
                ShowWindow(hwnd, SW_SHOW);
            }
            return DefWindowProcW(hwnd, message, wParam, lParam);
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}
