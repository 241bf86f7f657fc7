/*
 * Builds the command menu as a flat list, top first, with separators as empty entries. The
 * running, connection and installed-version facts choose the middle groups. The clean-up and
 * network items always open the list, and the two mode toggles and Exit always close it.
 */
#include "QUILLON/core/menumodel.h"

#include "COMMON/BM_TEXT/saying.h"
#include "QUILLON/core/commandids.h"

namespace {
MenuEntry Item(uint32_t id, const Saying& text, bool checked = false) {
    return MenuEntry{id, text.text, checked};
}
MenuEntry Separator() {
    return MenuEntry{};
}
}  // namespace

std::vector<MenuEntry> CommandMenuEntries(const MenuState& state) {
    std::vector<MenuEntry> entries;
    entries.push_back(Item(IDM_CLEANUP_DESKTOP, says::kMenuCleanupDesktop));
    entries.push_back(Separator());
    entries.push_back(Item(IDM_RESTART_NETWORK, says::kMenuRestartNetwork));
    entries.push_back(Separator());
    // While the application runs, only an indicator entry stands here, and the get and start
    // entries are left out.
    if (state.appRunning) {
        entries.push_back(Item(IDM_TORVIX_RUNNING, says::kMenuTorvixRunning));
        entries.push_back(Separator());
    } else {
        // Getting the application needs both a live connection and a version answered by the
        // gateway.
        if (state.connected && state.haveGateway) {
            entries.push_back(Item(IDM_GET_TORVIX, says::kMenuGetTorvix));
            entries.push_back(Separator());
        }
        if (state.haveLocal) {
            entries.push_back(Item(IDM_START_TORVIX, says::kMenuStartTorvix));
            entries.push_back(Item(IDM_START_TORVIX_REMOTE, says::kMenuStartTorvixRemote));
            entries.push_back(Separator());
        }
    }
    // The check marks show whether monitor mode and dev mode are on.
    entries.push_back(Item(IDM_MONITOR_MODE, says::kMenuMonitorMode, state.monitorMode));
    entries.push_back(Item(IDM_DEV_MODE, says::kMenuDevMode, state.devMode));
    entries.push_back(Separator());
    entries.push_back(Item(IDM_EXIT, says::kMenuExit));
    return entries;
}
