// Pop-up menus in the headless backend: building, tracking with injected choices, the report
// line tests outside the process read, placement on the screen.
#include <gtest/gtest.h>

#include "COMMON/BM_TEXT/saying.h"
#include "COMMON/BM_UI/canvasinternal.h"
#include "COMMON/BM_UI/menulayout.h"
#include "tests/BM_UI/uitestsupport.h"

namespace {
using MenuTest = UiTest;

// Builds eight items: five strings and three separators, at indices 0 to 7. Separators sit at 1, 3
// and 6, Monitor Mode at 4 and Dev Mode at 5; `monitor` sets the check on Monitor Mode alone.
HMENU CommandMenu(bool monitor) {
    HMENU m = CreatePopupMenu();
    AppendMenuW(m, MF_STRING, 1125, u"Cleanup Desktop");
    AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(m, MF_STRING, 1133, u"Restart Network");
    AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(m, MF_STRING | (monitor ? MF_CHECKED : MF_UNCHECKED), 1129, u"Monitor Mode");
    AppendMenuW(m, MF_STRING, 1134, u"Dev Mode");
    AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(m, MF_STRING, 1130, u"Exit");
    return m;
}

// Tracks `menu` for `owner` and returns the ids of the WM_COMMANDs that followed.
std::vector<WPARAM> TrackAndCollect(HMENU menu, HWND owner, BOOL* result) {
    *result = TrackPopupMenu(menu, TPM_RIGHTALIGN | TPM_LEFTBUTTON, 300, 200, 0, owner, nullptr);
    // Without TPM_RETURNCMD the choice is posted as WM_COMMAND to the owner. Only that message
    // range is drained here, so any other queued messages stay for later reads.
    std::vector<WPARAM> ids;
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, WM_COMMAND, WM_COMMAND, PM_REMOVE)) {
        EXPECT_EQ(msg.hwnd, owner);
        ids.push_back(msg.wParam);
    }
    return ids;
}
}  // namespace

TEST_F(MenuTest, InjectedChoicesAnswerMenusInOrder) {
    HWND owner = MakeWindow(u"CMenuOwner", u"Owner", WS_POPUP);
    HMENU menu = CommandMenu(true);
    EXPECT_EQ(GetMenuItemCount(menu), 8);

    // Injected choices are taken one per TrackPopupMenu call, in the order queued: 1134, then
    // Exit's 1130, then a dismissal, then 4242.
    InjectMenuChoiceId(1134);
    InjectMenuChoiceText("Exit");
    InjectMenuDismiss();
    InjectMenuChoiceId(4242);                 // names no item
    InjectMenuChoiceText("Restart Network");  // kept for a later menu
    BOOL result = 0;
    // Stderr is captured around the first tracking only, to read its report line and its chosen
    // line.
    testing::internal::CaptureStderr();
    EXPECT_EQ(TrackAndCollect(menu, owner, &result), std::vector<WPARAM>{1134});
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(result);
    // The report joins items with " | ", shows separators as "---" and prefixes a checked item
    // with "[x] ".
    EXPECT_NE(printed.find(
                  "MENU: Cleanup Desktop | --- | Restart Network | --- | [x] Monitor Mode | Dev Mode | --- | "
                  "Exit\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find(Fill(says::kMenuChosen, {{"id", "1134"}}).text + "\n"), std::string::npos);

    EXPECT_EQ(TrackAndCollect(menu, owner, &result), std::vector<WPARAM>{1130});
    // The third tracking uses the dismissal, so nothing is posted and TrackPopupMenu returns
    // FALSE.
    EXPECT_TRUE(TrackAndCollect(menu, owner, &result).empty());
    EXPECT_FALSE(result);
    // 4242 matches no item, so it posts nothing and the record's chosenId is 0.
    EXPECT_TRUE(TrackAndCollect(menu, owner, &result).empty());
    EXPECT_EQ(LastTrackedMenu().chosenId, 0u);
    // Clearing drops the still-queued "Restart Network" choice, so the next tracking finds nothing
    // injected and dismisses.
    ClearInjectedMenuChoices();
    EXPECT_TRUE(TrackAndCollect(menu, owner, &result).empty()) << "nothing injected: dismissed";

    // The record keeps the latest tracking's items and point: x is the 300 passed in, even though
    // the menu is right-aligned.
    const MenuRecord last = LastTrackedMenu();
    ASSERT_TRUE(last.tracked);
    ASSERT_EQ(last.items.size(), 8u);
    EXPECT_TRUE(last.items[1].separator);
    EXPECT_TRUE(last.items[4].checked);
    EXPECT_EQ(last.items[4].text, "Monitor Mode");
    EXPECT_EQ(last.items[4].id, 1129u);
    EXPECT_FALSE(last.items[5].checked);
    EXPECT_EQ(last.x, 300);
    EXPECT_TRUE(DestroyMenu(menu));
    // A handle already destroyed is refused the second time.
    EXPECT_FALSE(DestroyMenu(menu));
}

// A choice counts only if it matches an enabled, non-separator item of the tracked menu.
TEST_F(MenuTest, OnlyEnabledItemsOfThisMenuCanBeChosen) {
    HWND owner = MakeWindow(u"CMenuOwner", u"Owner", WS_POPUP);
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING | MF_GRAYED, 7, u"Greyed");
    AppendMenuW(menu, MF_STRING, 8, u"Fine");
    // A string item without text, or any item on a null menu, is refused.
    EXPECT_FALSE(AppendMenuW(menu, MF_STRING, 9, nullptr));
    EXPECT_FALSE(AppendMenuW(nullptr, MF_STRING, 9, u"x"));
    BOOL result = 0;
    // Id 0 matches only the separator, which cannot be chosen, so nothing is posted.
    InjectMenuChoiceId(0);  // the separator's id
    EXPECT_TRUE(TrackAndCollect(menu, owner, &result).empty());
    InjectMenuChoiceText("Greyed");
    EXPECT_TRUE(TrackAndCollect(menu, owner, &result).empty());
    InjectMenuChoiceId(8);
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, owner, nullptr), 8) << "returned, not posted";
    MSG msg{};
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_COMMAND, WM_COMMAND, PM_REMOVE));
    InjectMenuChoiceId(8);
    // Tracking without an owner window fails.
    EXPECT_FALSE(TrackPopupMenu(menu, 0, 0, 0, 0, nullptr, nullptr)) << "a menu needs an owner";
    DestroyMenu(menu);
}

// Trace of PlaceMenu(x, y, flags, width 150, height 200, 800x480 screen). Right-aligned: 600 − 150
// = 450. Left-aligned: 600. Right-aligned at 50: −100, clamped to 0. Left-aligned at 790: 940 >
// 800, so 800 − 150 = 650. At y 400, 400 + 200 > 480, so it opens upward to 200. A height of 600
// exceeds 480, so it starts at 0.
TEST(MenuPlacementTest, RightAlignedAndKeptOnScreen) {
    const RECT screen{0, 0, 800, 480};
    POINT p = PlaceMenu(600, 100, TPM_RIGHTALIGN, 150, 200, screen);
    EXPECT_EQ(p.x, 450);
    EXPECT_EQ(p.y, 100);
    p = PlaceMenu(600, 100, TPM_LEFTALIGN, 150, 200, screen);
    EXPECT_EQ(p.x, 600);
    p = PlaceMenu(50, 100, TPM_RIGHTALIGN, 150, 200, screen);
    EXPECT_EQ(p.x, 0) << "pushed back onto the screen";
    p = PlaceMenu(790, 100, TPM_LEFTALIGN, 150, 200, screen);
    EXPECT_EQ(p.x, 650);
    p = PlaceMenu(600, 400, TPM_RIGHTALIGN, 150, 200, screen);
    EXPECT_EQ(p.y, 200) << "opens upwards from the point";
    p = PlaceMenu(600, 100, TPM_RIGHTALIGN, 150, 600, screen);
    EXPECT_EQ(p.y, 0) << "taller than the screen: from the top";
}

// Items are stacked from kMenuPadding downward, each kMenuItemHeight or kMenuSeparatorHeight tall.
// The height here is five items, three separators and padding above and below.
TEST_F(MenuTest, LayoutStacksItemsAndSeparators) {
    HMENU menu = CommandMenu(false);
    int32_t width = 0, height = 0;
    const auto layout = LayoutMenu(menu->items, &width, &height);
    ASSERT_EQ(layout.size(), 8u);
    EXPECT_EQ(layout[0].rect.top, kMenuPadding);
    EXPECT_EQ(layout[1].rect.top, kMenuPadding + kMenuItemHeight);
    EXPECT_EQ(layout[2].rect.top, kMenuPadding + kMenuItemHeight + kMenuSeparatorHeight);
    EXPECT_FALSE(layout[1].selectable);
    EXPECT_TRUE(layout[2].selectable);
    EXPECT_EQ(height, 5 * kMenuItemHeight + 3 * kMenuSeparatorHeight + 2 * kMenuPadding);
    EXPECT_GE(width, MeasureText(u"Cleanup Desktop") + kMenuCheckColumn);

    // Drawn with the canvas: the highlighted band differs from the face.
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateCompatibleBitmap(dc, width, height);
    SelectObject(dc, bmp);
    // The last argument picks item 2 for the highlight. The column width − 3 is sampled 2 pixels
    // into items 0, 2 and 5, so only item 2's band differs from the face.
    DrawMenu(dc, menu->items, layout, width, height, 2);
    const COLORREF face = GetPixel(dc, width - 3, layout[0].rect.top + 2);
    EXPECT_NE(GetPixel(dc, width - 3, layout[2].rect.top + 2), face);
    EXPECT_EQ(GetPixel(dc, width - 3, layout[5].rect.top + 2), face);
    DeleteDC(dc);
    DeleteObject(bmp);
    DestroyMenu(menu);
}
