/*
 * Implements the launcher's window. A single live QuillonWnd is recorded in gLiveWindow, and the
 * static window procedure routes paint, destroy, command, tap and tray messages to it. Status
 * lines and panel rows are owned BmString pointers stored in ValueLists. Each status line also
 * goes to drawnRows_, which is what the log actually paints, and is echoed on stderr. PaintWindow
 * draws the panel, download bar, separator and log into one DC, and RepaintBuffered does this off
 * screen and copies the result once. AddStatusLine and RebuildInfoPanel do nothing until
 * CreateMainWindow has made this window live, and again after Detach.
 */
#include "QUILLON/mainwnd.h"

#include <algorithm>
#include <string>
#include <vector>

#include "COMMON/BM_COMM/bmserver.h"
#include "COMMON/BM_OS/adapterinfo.h"
#include "COMMON/BM_UTIL/bmassert.h"
#include "QUILLON/core/commandids.h"
#include "QUILLON/core/launcher.h"
#include "QUILLON/core/programnames.h"
#include "QUILLON/core/supervisor.h"
#include "QUILLON/status/statusecho.h"
#include "QUILLON/view/commandmenu.h"

namespace {
// The window the static window procedure serves: set by CreateMainWindow, cleared only by Detach.
QuillonWnd* gLiveWindow = nullptr;

// The download bar's rows, below the last panel row, in the strip's 10-pixel bottom margin.
constexpr int32_t kBarTop = 2;
// The panel is kRowPitch per row plus 10 pixels. The bar fills rows top+2 up to top+9 (the RECT
// bottom is exclusive), so it stays inside that margin, above the separator at top+10.
constexpr int32_t kBarBottom = 9;

// The processor the program was built for, as a Linux user names it.
constexpr const char16_t* kTargetCpu =
#if defined(__x86_64__)
    u"x86_64";
#elif defined(__i386__)
    u"i686";
#elif defined(__aarch64__)
    u"aarch64";
#elif defined(__arm__)
    u"arm";
#elif defined(__riscv)
    u"riscv64";
#else
    u"unknown";
#endif

struct WindowSize {
    int32_t width = 0;
    int32_t height = 0;
};

// Returns 0×0 for a null handle or a failed query. The size is the whole window rectangle,
// including the frame.
WindowSize SizeOf(HWND hwnd) {
    RECT rect{};
    if (hwnd == nullptr || !GetWindowRect(hwnd, &rect)) {
        return {};
    }
    return {rect.right - rect.left, rect.bottom - rect.top};
}

// The height a Win32 frame and caption take around a client area; the layout leaves room for it.
int32_t FrameHeight() {
    // DrawStatusLog subtracts this because SizeOf measures the window with its frame, while
    // drawing happens in the smaller client area.
    return 2 * GetSystemMetrics(SM_CYDLGFRAME) + GetSystemMetrics(SM_CYMENU) + GetSystemMetrics(SM_CYCAPTION);
}

void DrawText(HDC dc, int32_t x, int32_t y, BmString text) {
    const char16_t* wide = text.WideText();
    // Draws with no clip rectangle and no spacing array, in the DC's current font, colour and
    // background mode.
    ExtTextOutW(dc, x, y, 0, nullptr, wide, static_cast<UINT>(text.Length()), nullptr);
}

uint16_t ListenerIdFrom(Launcher& launcher) {
    BmServer* client = launcher.GatewayClient();
    // Gives 0 when the launcher has no gateway client yet; the constructor then also registers
    // with nothing.
    return client != nullptr ? client->NextListenerId() : 0;
}
}  // namespace

QuillonWnd* LiveWindow() {
    return gLiveWindow;
}

QuillonWnd::QuillonWnd(Launcher& launcher) : GatewayListener(ListenerIdFrom(launcher)), launcher_(launcher) {
    // A second window while one is live is reported, but construction continues.
    if (gLiveWindow != nullptr) {
        BM_ASSERT_REPORT();
    }
    if (BmServer* client = launcher_.GatewayClient()) {
        client->AddListener(this);
    }
}

QuillonWnd::~QuillonWnd() {
    // Detaches first, so that anything still calling AddStatusLine or RebuildInfoPanel during
    // teardown finds this object not live and does nothing.
    Detach();
    if (BmServer* client = launcher_.GatewayClient()) {
        client->RemoveListener(this);
    }
    FreeStrings(statusLines_);
    ClearInfoPanel();
}

void QuillonWnd::FreeStrings(ValueList& list) {
    while (!list.IsEmpty()) {
        // The values were stored as ListValue from `new BmString`; this cast mirrors the one in
        // AddTail.
        delete reinterpret_cast<BmString*>(list.RemoveHead());
    }
}

BmString QuillonWnd::StringAt(const ValueList& list, int32_t index) {
    // An out-of-range index gives an empty string instead of failing.
    if (index < 0 || index >= list.Count()) {
        return BmString();
    }
    const auto* text = reinterpret_cast<const BmString*>(list.ValueAt(list.NodeAt(index)));
    return text != nullptr ? BmString(*text) : BmString();
}

BmString QuillonWnd::StatusLineAt(int32_t index) const {
    return StringAt(statusLines_, index);
}
BmString QuillonWnd::InfoLabelAt(int32_t index) const {
    return StringAt(infoLabels_, index);
}
BmString QuillonWnd::InfoValueAt(int32_t index) const {
    return StringAt(infoValues_, index);
}

HWND QuillonWnd::GetWindowHandle() {
    // Answers for whichever object is live, not for a particular instance; null before creation
    // and after Detach.
    return gLiveWindow != nullptr ? gLiveWindow->hwnd_ : nullptr;
}

void QuillonWnd::Detach() {
    // Clears the global only when it names this object, so another object's registration is left
    // alone.
    if (gLiveWindow == this) {
        gLiveWindow = nullptr;
    }
    if (launcher_.View() == this) {
        launcher_.SetView(nullptr);
    }
}

void QuillonWnd::ShowLauncher(bool shown) {
    ShowWindow(hwnd_, shown ? SW_SHOW : SW_HIDE);
}

bool QuillonWnd::RequestExit() {
    // Handled by WindowProc's WM_DESTROY case, which says the shutdown line, detaches and posts
    // the quit message.
    return PostMessageW(hwnd_, WM_DESTROY, 0, 0) != FALSE;
}

int32_t QuillonWnd::RunSupervisor() {
    return RunLauncherLoop(launcher_);
}

BmString QuillonWnd::YesNo(int32_t flag) {
    return BmString((flag != 0 ? says::kPanelYes : says::kPanelNo).text);
}

bool QuillonWnd::CreateMainWindow(int32_t showCommand) {
    WNDCLASSW wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &QuillonWnd::WindowProc;
    wc.lpszClassName = kMainWindowClass;
    if (RegisterClassW(&wc) == 0) {
        BM_ASSERT_REPORT();
    }
    int32_t x = 0;
    int32_t y = 0;
    // Starts with the full screen size and shrinks to the work area when that is known. Example: a
    // 1024×768 screen with a 740-pixel-high work area gives a height of 740.
    int32_t width = GetSystemMetrics(SM_CXSCREEN);
    int32_t height = GetSystemMetrics(SM_CYSCREEN);
    RECT work{};
    if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
        x = work.left;
        y = work.top;
        if (width >= work.right - work.left) {
            width = work.right - work.left;
        }
        if (height >= work.bottom - work.top) {
            height = work.bottom - work.top;
        }
    }
    if (gLiveWindow != nullptr && gLiveWindow != this) {
        BM_ASSERT_REPORT();
    }
    // Must be set before CreateWindowExW: WM_CREATE, sent during creation, stores the handle into
    // gLiveWindow->hwnd_ and reports an error when no live window is waiting for it.
    gLiveWindow = this;
    launcher_.SetView(this);
    BmString title(says::kMainWindowTitle.text);
    HWND hwnd = CreateWindowExW(0, kMainWindowClass, title.WideText(), WS_POPUP | WS_VISIBLE | WS_CAPTION, x,
                                y, width, height, nullptr, nullptr, nullptr, nullptr);
    if (hwnd == nullptr) {
        // If creation fails, the object is unregistered again so it is not left live without a
        // window.
        Detach();
        return false;
    }
    hwnd_ = hwnd;
    SetWindowTextW(hwnd, title.WideText());
    ShowWindow(hwnd, showCommand);
    RebuildInfoPanel();
    UpdateWindow(hwnd);
    // Say goes through AddStatusLine, which needs this object to be live, so the startup line can
    // only come after registration.
    Say(Fill(says::kLauncherStartup));
    return true;
}

void QuillonWnd::AddStatusLine(const BmString& text, int priority) {
    if (gLiveWindow != this) {
        return;
    }
    // Example: with 50 lines kept, a 51st makes Count 51, and the loop deletes the head to bring
    // it back to 50.
    statusLines_.AddTail(reinterpret_cast<ListValue>(new BmString(text)));
    while (statusLines_.Count() > kMaxStatusLines) {
        delete reinterpret_cast<BmString*>(statusLines_.RemoveHead());
    }
    // drawnRows_ receives every line and limits itself to kMaxStatusLines rows; it merges runs of
    // equal lines into one counted row, while statusLines_ keeps every copy.
    drawnRows_.Add(text);
    EchoStatusLine(text, priority);
    // Paints immediately instead of invalidating, so the line appears without waiting for a
    // WM_PAINT.
    RepaintBuffered();
}

void QuillonWnd::AddInfoRow(BmString label, BmString value) {
    // The two lists grow together; PaintWindow and the index accessors depend on them staying
    // parallel.
    infoLabels_.AddTail(reinterpret_cast<ListValue>(new BmString(label)));
    infoValues_.AddTail(reinterpret_cast<ListValue>(new BmString(value)));
}

void QuillonWnd::ClearInfoPanel() {
    FreeStrings(infoLabels_);
    FreeStrings(infoValues_);
}

void QuillonWnd::RebuildInfoPanel() {
    if (gLiveWindow != this) {
        return;
    }
    ClearInfoPanel();
    const std::vector<std::string> addresses = LocalIPv4Addresses();
    // With no IPv4 address, one placeholder row stands for the adapter; otherwise there is one row
    // per address.
    if (addresses.empty()) {
        AddInfoRow(BmString(says::kPanelLocalAdapter.text), BmString(says::kPanelNoAdapter.text));
    }
    for (const std::string& address : addresses) {
        AddInfoRow(BmString(says::kPanelLocalAdapter.text), BmString(address.c_str()));
    }
    AddInfoRow(BmString(says::kPanelLocalVersion.text), launcher_.localVersion);
    AddInfoRow(BmString(says::kPanelGatewayVersion.text), launcher_.gatewayVersion);
    AddInfoRow(BmString(says::kPanelAppRunning.text), YesNo(launcher_.appRunning));
    AddInfoRow(BmString(says::kPanelConnected.text), YesNo(launcher_.Connected() ? 1 : 0));
    AddInfoRow(BmString(says::kPanelLauncherVersion.text), BmString(kBuildString));
    AddInfoRow(BmString(says::kPanelBuildDate.text), BmString(__DATE__));
    AddInfoRow(BmString(says::kPanelBuildTime.text), BmString(__TIME__));
    AddInfoRow(BmString(says::kPanelTargetCpu.text), BmString(kTargetCpu));
}

void QuillonWnd::PaintWindow(HDC dc) {
    const WindowSize size = SizeOf(hwnd_);
    const int32_t rows = infoLabels_.Count();
    const RECT whole{0, 0, size.width, size.height};
    FillRect(dc, &whole, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // Example: 12 rows give a grey strip 14*12+10 = 178 pixels high, and the extra 10 pixels hold
    // the download bar.
    const RECT panel{0, 0, size.width, kRowPitch * rows + 10};
    FillRect(dc, &panel, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));

    SetTextColor(dc, kPanelTextColor);
    SetBkMode(dc, TRANSPARENT);
    HGDIOBJ previousFont = SelectObject(dc, GetStockObject(SYSTEM_FONT));
    int32_t y = 0;
    ValueListNode* label = infoLabels_.HeadNode();
    ValueListNode* value = infoValues_.HeadNode();
    // Walks the two parallel lists in step, one row per pair, each row kRowPitch below the
    // previous one.
    while (label != nullptr && value != nullptr) {
        DrawText(dc, kTextMargin, y, *reinterpret_cast<BmString*>(infoLabels_.NextValue(label)));
        DrawText(dc, size.width / 2, y, *reinterpret_cast<BmString*>(infoValues_.NextValue(value)));
        y += kRowPitch;
    }

    // `y` is now the bottom of the last row, which is the top of the 10-pixel margin holding the
    // bar.
    DrawProgressBar(dc, y, size.width);

    SetTextColor(dc, kStatusTextColor);
    HGDIOBJ previousPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    // The separator sits at y+10, the bottom edge of the grey panel.
    MoveToEx(dc, 0, y + 10, nullptr);
    LineTo(dc, size.width, y + 10);
    DrawStatusLog(dc, y, size.height);

    SelectObject(dc, previousFont);
    SelectObject(dc, previousPen);
}

BmString QuillonWnd::RowText(const StatusRuns::Row& row) {
    // A run of one line is drawn unchanged, with no count.
    if (row.count <= 1) {
        return row.text;
    }
    BmString copy(row.text);
    std::u16string text = copy.WideText();
    if (!text.empty() && text.back() == u'\n') {
        text.pop_back();  // a discovery line's own line feed: the count goes on the same row
    }
    BmString drawn(text.c_str());
    drawn.AppendWide(StatusRuns::CountSuffix(row.count).WideText());
    return drawn;
}

void QuillonWnd::DrawStatusLog(HDC dc, int32_t top, int32_t height) {
    // Example: a 600-pixel window with a 40-pixel frame gives a first baseline of 541 for the
    // newest row. Each older row sits 14 pixels higher, and drawing stops once the baseline
    // reaches `top`, the panel rows' bottom.
    int32_t baseline = height - FrameHeight() - 19;
    const auto& rows = drawnRows_.Rows();
    for (auto row = rows.rbegin(); row != rows.rend() && baseline > top; ++row) {
        DrawText(dc, kTextMargin, baseline, RowText(*row));
        baseline -= kRowPitch;
    }
}

void QuillonWnd::DrawProgressBar(HDC dc, int32_t top, int32_t width) {
    if (progressTotal_ <= 0) {
        return;
    }
    // Widened to 64 bits. Example: width 800, received 3,000,000 and total 6,000,000 give a
    // product of 2.4e9, which would not fit in 32 bits; the result is 400.
    const int32_t filled = static_cast<int32_t>(int64_t{width} * progressReceived_ / progressTotal_);
    HBRUSH track = CreateSolidBrush(kProgressTrackColor);
    HBRUSH bar = CreateSolidBrush(kStatusTextColor);
    const RECT whole{0, top + kBarTop, width, top + kBarBottom};
    FillRect(dc, &whole, track);
    const RECT done{0, top + kBarTop, filled, top + kBarBottom};
    FillRect(dc, &done, bar);
    // The brushes are made for each paint and deleted afterwards, so none are kept between paints.
    DeleteObject(track);
    DeleteObject(bar);
}

void QuillonWnd::ShowDownloadProgress(int32_t received, int32_t total) {
    progressTotal_ = total > 0 ? total : 0;
    // A total of zero or less hides the bar. `received` is clamped, so 120 of a total of 100 shows
    // a full bar and -5 shows an empty one.
    progressReceived_ = progressTotal_ > 0 ? std::clamp(received, 0, progressTotal_) : 0;
    if (hwnd_ != nullptr) {
        // No background erase, to avoid flicker. UpdateWindow sends WM_PAINT straight to the
        // window procedure, so the bar redraws even while no messages are being dispatched.
        InvalidateRect(hwnd_, nullptr, FALSE);
        UpdateWindow(hwnd_);
    }
}

void QuillonWnd::RepaintBuffered() {
    HWND hwnd = hwnd_;
    const WindowSize size = SizeOf(hwnd_);
    if (hwnd == nullptr) {
        return;
    }
    HDC windowDc = GetDC(hwnd);
    if (windowDc == nullptr) {
        return;
    }
    HDC memoryDc = CreateCompatibleDC(windowDc);
    // The bitmap is made compatible with the window DC, not the memory DC, so it has the screen's
    // colour format; a new memory DC holds only a monochrome bitmap.
    HBITMAP bitmap = CreateCompatibleBitmap(windowDc, size.width, size.height);
    if (memoryDc != nullptr && bitmap != nullptr) {
        HGDIOBJ previous = SelectObject(memoryDc, bitmap);
        PaintWindow(memoryDc);
        BitBlt(windowDc, 0, 0, size.width, size.height, memoryDc, 0, 0, SRCCOPY);
        // The previous bitmap is selected back in before ours is deleted, because a bitmap still
        // selected into a DC cannot be deleted.
        SelectObject(memoryDc, previous);
    }
    if (bitmap != nullptr) {
        DeleteObject(bitmap);
    }
    if (memoryDc != nullptr) {
        DeleteDC(memoryDc);
    }
    ReleaseDC(hwnd, windowDc);
}

void QuillonWnd::InvalidateInfoPanel() {
    const WindowSize size = SizeOf(hwnd_);
    // The strip reaches past the panel rows by FrameHeight plus 15 pixels and is erased (TRUE)
    // before being repainted at once.
    const RECT strip{0, 0, size.width, FrameHeight() + kRowPitch * infoLabels_.Count() + 15};
    InvalidateRect(hwnd_, &strip, TRUE);
    UpdateWindow(hwnd_);
}

void QuillonWnd::OnConnectionChanged(bool connected) {
    Say(Fill(connected ? says::kConnected : says::kDisconnected));
    RebuildInfoPanel();
    InvalidateInfoPanel();
    // The tray icon reads the launcher's own connection state, not the `connected` argument.
    tray_.Update(launcher_.Connected());
}

LRESULT QuillonWnd::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            // WM_CREATE arrives inside CreateWindowExW, before it returns; only a live window that
            // has no handle yet takes this one.
            if (gLiveWindow != nullptr && gLiveWindow->hwnd_ == nullptr) {
                gLiveWindow->hwnd_ = hwnd;
            } else {
                BM_ASSERT_REPORT();
            }
            return 0;
        case WM_DESTROY:
            // The object stays with the assembly that made it; it only stops being shown.
            if (QuillonWnd* window = gLiveWindow) {
                window->Say(Fill(says::kShuttingDown));
                window->Detach();
            }
            PostQuitMessage(0);
            return 0;
        case WM_PAINT:
            if (gLiveWindow == nullptr) {
                // Validates the window, so that no paint message is synthesised again.
                DefWindowProcW(hwnd, message, wParam, lParam);
                return 0;
            }
            {
                PAINTSTRUCT ps{};
                HDC dc = BeginPaint(hwnd, &ps);
                if (dc != nullptr) {
                    gLiveWindow->PaintWindow(dc);
                }
                EndPaint(hwnd, &ps);
            }
            return 0;
        case WM_CLOSE:
            // Closing hides the window instead of destroying it; only WM_DESTROY ends the program.
            ShowWindow(hwnd, SW_HIDE);
            return 0;
        case WM_COMMAND:
        case WM_LBUTTONDOWN:
        case WM_TRAYNOTIFY:
            if (gLiveWindow == nullptr) {
                // With no live window, tray notifications are swallowed, while commands and clicks
                // get the default handling.
                return message == WM_TRAYNOTIFY ? 0 : DefWindowProcW(hwnd, message, wParam, lParam);
            }
            // Forwards the live window's core and its menuJustClosed flag, so that a tap which
            // closed the menu does not reopen it.
            return HandleMenuMessage(gLiveWindow->launcher_, gLiveWindow->menuJustClosed, hwnd, message,
                                     wParam, lParam);
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}
