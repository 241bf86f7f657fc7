/*
 * Resolves the oldest queued headless menu choice against a menu's selectable items, and resets
 * all injected input.
 */
#include "COMMON/BM_UI/injectedinput.h"

#include "COMMON/BM_UI/uitext.h"

uintptr_t InjectedInput::ConsumeChoice(const std::vector<BmMenuItem>& items) {
    if (choices_.empty()) {
        return 0;
    }
    const MenuChoice choice = choices_.front();
    // The choice is popped before matching, so an unmatched or Dismiss choice is still used up.
    choices_.pop_front();
    for (const auto& item : items) {
        if (!item.Selectable()) {
            continue;
        }
        if ((choice.kind == MenuChoice::Kind::Id && item.id == choice.id) ||
            (choice.kind == MenuChoice::Kind::Text && Utf16ToUtf8(item.text) == choice.text)) {
            return item.id;
        }
    }
    return 0;
}

void InjectedInput::Clear() {
    choices_.clear();
    cursor_ = POINT{};
}
