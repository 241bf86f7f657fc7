// What is recorded of a tracked menu (LastTrackedMenu in uicontrol.h). Plain data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MenuItemInfo {
    uintptr_t id = 0;
    std::string text;  // UTF-8; empty for a separator
    bool checked = false;
    bool separator = false;
};

struct MenuRecord {
    bool tracked = false;  // false until a menu has been tracked
    std::vector<MenuItemInfo> items;
    int32_t x = 0;  // where the menu was asked for
    int32_t y = 0;
    uintptr_t chosenId = 0;  // 0: dismissed
};
