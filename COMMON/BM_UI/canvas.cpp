// The GDI-shaped canvas on Cairo image surfaces: device contexts for a window (paint or own
// context) or for a memory bitmap, stock and solid brushes, the stock pen and the stock font.
#include <cairo.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "COMMON/BM_UI/canvasinternal.h"
#include "COMMON/BM_UI/uistate.h"
#include "COMMON/BM_UI/uitext.h"

// A brush, pen, font or bitmap behind a GDI handle. Stock objects are statics that are never
// freed. Every other object lives in Ui().objects until DeleteObject or DestroyAllGdi frees it.
struct BmGdiObject {
    enum class Kind { Brush, Pen, Font, Bitmap } kind;
    bool stock = false;
    bool hollow = false;  // NULL_BRUSH / NULL_PEN
    COLORREF color = 0;
    // The surface is owned by this object and destroyed with it. It is null for the default
    // bitmap, so a context holding that bitmap has no surface to draw on.
    cairo_surface_t* surface = nullptr;  // Bitmap
    // This is the memory context that holds the bitmap, or null. SelectObject refuses to put a
    // bitmap into a second context, and DeleteObject refuses to delete a bitmap that is selected.
    BmCanvas* selectedInto = nullptr;    // Bitmap
};

// A device context, registered in Ui().canvases. Each call resolves its handle through that set,
// so a freed or foreign handle is rejected rather than read.
struct BmCanvas {
    // This is null for memory contexts. DestroyCanvasesOf matches it to free every context of a
    // window that goes away.
    BmWindow* window = nullptr;  // window contexts
    bool memory = false;
    HBRUSH brush = nullptr;
    HPEN pen = nullptr;
    HFONT font = nullptr;
    // This is null for window contexts. A memory context starts with gDefaultBitmap, never null.
    HBITMAP bitmap = nullptr;
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF bkColor = RGB(255, 255, 255);
    int32_t bkMode = OPAQUE;
    // The current point: MoveToEx sets it, and LineTo draws from it and then moves it.
    POINT position{};
};

namespace {
// Each side is limited to 10000, so the largest RGB24 bitmap is 10000 × 4 × 10000 = 400,000,000
// bytes.
constexpr int32_t kMaxBitmapSide = 10000;
constexpr double kStockFontPixels = 11.0;  // a 13-pixel cell: fits the 14-pixel row pitch
constexpr const char* kStockFontFamily = "DejaVu Sans Mono";

// Each stock object is aggregate-initialised with its kind, stock, hollow and colour. The colour
// of the system font and of the hollow objects is never read.
BmGdiObject gWhiteBrush{BmGdiObject::Kind::Brush, true, false, RGB(255, 255, 255)};
BmGdiObject gLightGrayBrush{BmGdiObject::Kind::Brush, true, false, RGB(192, 192, 192)};
BmGdiObject gGrayBrush{BmGdiObject::Kind::Brush, true, false, RGB(128, 128, 128)};
BmGdiObject gDarkGrayBrush{BmGdiObject::Kind::Brush, true, false, RGB(64, 64, 64)};
BmGdiObject gBlackBrush{BmGdiObject::Kind::Brush, true, false, RGB(0, 0, 0)};
BmGdiObject gNullBrush{BmGdiObject::Kind::Brush, true, true, 0};
BmGdiObject gWhitePen{BmGdiObject::Kind::Pen, true, false, RGB(255, 255, 255)};
BmGdiObject gBlackPen{BmGdiObject::Kind::Pen, true, false, RGB(0, 0, 0)};
BmGdiObject gNullPen{BmGdiObject::Kind::Pen, true, true, 0};
BmGdiObject gSystemFont{BmGdiObject::Kind::Font, true, false, 0};
// What a memory context holds before a bitmap is selected into it: the first SelectObject of a
// bitmap hands it back, so the usual select / restore / delete sequence frees the caller's bitmap.
// It has no pixels; drawing on it goes nowhere.
BmGdiObject gDefaultBitmap{BmGdiObject::Kind::Bitmap, true, false, 0};

// Only this object's address serves as the key. It ties each mapped pixel block to the life of its
// surface.
const cairo_user_data_key_t kMappedPixels{};

struct MappedPixels {
    void* block;
    size_t bytes;
};

// Cairo calls this when a surface from CreatePixelSurface is destroyed. It unmaps the block and
// frees its record.
void UnmapPixels(void* data) {
    auto* pixels = static_cast<MappedPixels*>(data);
    ::munmap(pixels->block, pixels->bytes);
    delete pixels;
}

// A null or unknown handle gives nullptr, so every caller can bail out with one check.
BmCanvas* Canvas(HDC hdc) {
    return hdc && Ui().canvases.count(hdc) ? hdc : nullptr;
}

// Sets one of the canvas's colours (the high byte dropped); the one before, or 0xFFFFFFFF
// for no canvas.
COLORREF SwapColor(HDC hdc, COLORREF BmCanvas::*field, COLORREF color) {
    // For example, 0x01FF0000 is stored as 0x00FF0000. A handle that is not a live canvas changes
    // nothing.
    BmCanvas* c = Canvas(hdc);
    if (!c) {
        return 0xFFFFFFFF;
    }
    const COLORREF previous = c->*field;
    c->*field = color & 0x00FFFFFF;
    return previous;
}

// Stock objects are not in Ui().objects, so both IsObject and DeleteObject must recognise them by
// address.
bool IsStock(HGDIOBJ o) {
    for (const BmGdiObject* stock :
         {&gWhiteBrush, &gLightGrayBrush, &gGrayBrush, &gDarkGrayBrush, &gBlackBrush, &gNullBrush, &gWhitePen,
          &gBlackPen, &gNullPen, &gSystemFont, &gDefaultBitmap}) {
        if (o == stock) {
            return true;
        }
    }
    return false;
}

// Looked up by address before any field is read: a deleted handle must not be touched.
bool IsObject(HGDIOBJ o) {
    return o && (IsStock(o) || Ui().objects.count(o));
}

// A new context starts with a white brush, a black pen and the system font. A memory context also
// starts with the default bitmap, which the first bitmap SelectObject hands back.
BmCanvas* NewCanvas(BmWindow* window, bool memory) {
    auto* c = new BmCanvas;
    c->window = window;
    c->memory = memory;
    c->brush = &gWhiteBrush;
    c->pen = &gBlackPen;
    c->font = &gSystemFont;
    c->bitmap = memory ? &gDefaultBitmap : nullptr;
    Ui().canvases.insert(c);
    return c;
}

// The bitmap itself is not freed. Clearing its owner is what lets DeleteObject succeed after the
// context is gone.
void FreeCanvas(BmCanvas* c) {
    if (c->bitmap && !c->bitmap->stock) {
        c->bitmap->selectedInto = nullptr;
    }
    Ui().canvases.erase(c);
    delete c;
}

void SetColor(cairo_t* cr, COLORREF c) {
    cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

// A drawing context on the canvas's surface, or nullptr when it draws nowhere.
cairo_t* Begin(BmCanvas* c) {
    // This is null for the default bitmap and for non-local windows. Each drawing call then
    // reports failure, or returns before Begin as FillRect does for empty work.
    cairo_surface_t* s = CanvasSurface(c);
    if (!s) {
        return nullptr;
    }
    cairo_t* cr = cairo_create(s);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cr);
        return nullptr;
    }
    return cr;
}

void End(cairo_t* cr) {
    // The flush makes the direct readers of the pixel memory, SurfacePixel and Present, see what
    // was just drawn.
    cairo_surface_flush(cairo_get_target(cr));
    cairo_destroy(cr);
}

// The same face, size and hinting are used by MeasureText and ExtTextOutW, so measured widths
// match drawn widths.
void SelectStockFont(cairo_t* cr) {
    cairo_select_font_face(cr, kStockFontFamily, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, kStockFontPixels);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_FULL);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
}

void Show(BmCanvas* c) {
    // Only a visible local window is presented. Drawing on a hidden window stays in its surface
    // until it is next shown.
    if (c->window && LocalWindow(c->window) && c->window->visible) {
        Backend().Present(c->window->native, c->window->surface);
    }
}
}  // namespace

cairo_surface_t* CreatePixelSurface(int32_t width, int32_t height) {
    // The stride is computed before the size check, which also rejects a width cairo cannot lay
    // out. For a width of 100 the stride is 400 bytes per row.
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width);
    if (width < 1 || height < 1 || stride < 1) {
        return nullptr;
    }
    const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(height);
    // Anonymous pages start zero-filled, so a new RGB24 surface is black.
    void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
        return nullptr;
    }
    cairo_surface_t* s = cairo_image_surface_create_for_data(static_cast<unsigned char*>(block),
                                                             CAIRO_FORMAT_RGB24, width, height, stride);
    auto* pixels = new MappedPixels{block, bytes};
    // If attaching the user data fails, the surface never owns the block. It is therefore unmapped
    // here by hand, as it is when the surface itself failed.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(s, &kMappedPixels, pixels, UnmapPixels) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        UnmapPixels(pixels);
        return nullptr;
    }
    return s;
}

cairo_surface_t* CanvasSurface(HDC hdc) {
    BmCanvas* c = Canvas(hdc);
    if (!c) {
        return nullptr;
    }
    // A memory context draws on its selected bitmap. A window context draws on the window's
    // surface, and only while the window is local.
    if (c->memory) {
        return c->bitmap ? c->bitmap->surface : nullptr;
    }
    return c->window && LocalWindow(c->window) ? WindowSurface(*c->window) : nullptr;
}

void DestroyCanvasesOf(HWND window) {
    // Contexts are gathered first because FreeCanvas erases from the set that is being walked.
    std::vector<BmCanvas*> doomed;
    for (BmCanvas* c : Ui().canvases) {
        if (c->window == window) {
            doomed.push_back(c);
        }
    }
    for (BmCanvas* c : doomed) {
        FreeCanvas(c);
    }
}

void DestroyAllGdi() {
    UiState& ui = Ui();
    // Canvases are freed before objects because FreeCanvas writes to the selected bitmap. Running
    // after the objects were deleted, it would touch freed memory.
    while (!ui.canvases.empty()) {
        FreeCanvas(*ui.canvases.begin());
    }
    for (BmGdiObject* o : ui.objects) {
        if (o->surface) {
            cairo_surface_destroy(o->surface);
        }
        delete o;
    }
    ui.objects.clear();
}

int32_t MeasureText(const std::u16string& text) {
    // A 1×1 scratch surface is enough because only the font metrics are needed.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* cr = cairo_create(s);
    SelectStockFont(cr);
    const std::string utf8 = Utf16ToUtf8(text);
    cairo_text_extents_t ext{};
    cairo_text_extents(cr, utf8.c_str(), &ext);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    // The advance is rounded to the nearest pixel, so 37.6 becomes 38.
    return static_cast<int32_t>(ext.x_advance + 0.5);
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
    BmWindow* w = LocalWindow(hwnd);
    if (!w || !ps) {
        return nullptr;
    }
    // Both flags are cleared before painting begins, so an invalidation made during painting marks
    // the window again.
    const bool erase = w->erase;
    w->invalid = false;
    w->erase = false;
    BmCanvas* c = NewCanvas(w, false);
    ps->hdc = c;
    // The paint rectangle is always the whole client area, measured from 0,0.
    ps->rcPaint = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    ps->fErase = FALSE;
    if (erase) {
        // As Win32 does: the procedure erases (DefWindowProc with the class brush); a zero
        // result leaves the erasing to the painting code.
        ps->fErase = w->proc(w, WM_ERASEBKGND, reinterpret_cast<WPARAM>(c), 0) == 0 ? TRUE : FALSE;
    }
    // If the erase handler freed this context, the lookup gives nullptr rather than a dangling
    // handle. DestroyCanvasesOf does that for a destroyed window.
    return Canvas(c);
}

BOOL EndPaint(HWND, const PAINTSTRUCT* ps) {
    BmCanvas* c = ps ? Canvas(ps->hdc) : nullptr;
    if (!c) {
        return FALSE;
    }
    // Presenting before freeing puts what was painted on screen. A hidden or remote window is only
    // freed.
    Show(c);
    FreeCanvas(c);
    return TRUE;
}

HDC GetDC(HWND hwnd) {
    BmWindow* w = LocalWindow(hwnd);
    return w ? NewCanvas(w, false) : nullptr;
}

int32_t ReleaseDC(HWND, HDC hdc) {
    BmCanvas* c = Canvas(hdc);
    // Memory contexts are refused here and must be freed with DeleteDC.
    if (!c || c->memory) {
        return 0;
    }
    Show(c);
    FreeCanvas(c);
    return 1;
}

HDC CreateCompatibleDC(HDC) {
    // Backend() is called for its effect only, and its result is discarded, so whatever it sets up
    // exists before a memory context does.
    Backend();
    return NewCanvas(nullptr, true);
}

BOOL DeleteDC(HDC hdc) {
    BmCanvas* c = Canvas(hdc);
    if (!c) {
        return FALSE;
    }
    FreeCanvas(c);
    return TRUE;
}

HBITMAP CreateCompatibleBitmap(HDC, int32_t width, int32_t height) {
    if (width < 1 || height < 1 || width > kMaxBitmapSide || height > kMaxBitmapSide) {
        return nullptr;
    }
    cairo_surface_t* s = CreatePixelSurface(width, height);
    if (!s) {
        return nullptr;
    }
    // The new bitmap is not selected anywhere and has no stock or hollow flag. Its owner is
    // recorded only once SelectObject puts it into a context.
    auto* o = new BmGdiObject{BmGdiObject::Kind::Bitmap};
    o->surface = s;
    Ui().objects.insert(o);
    return o;
}

BOOL DeleteObject(HGDIOBJ object) {
    if (!IsObject(object)) {
        return FALSE;
    }
    // Deleting a stock object reports success but frees nothing.
    if (object->stock) {
        return TRUE;
    }
    if (object->selectedInto) {
        return FALSE;  // as in Win32: a selected bitmap cannot be deleted
    }
    // Only brushes and pens are swapped back to stock. A bitmap reaching this point is selected
    // nowhere.
    for (BmCanvas* c : Ui().canvases) {  // a selected brush or pen falls back to the stock one
        if (c->brush == object) {
            c->brush = &gWhiteBrush;
        }
        if (c->pen == object) {
            c->pen = &gBlackPen;
        }
    }
    if (object->surface) {
        cairo_surface_destroy(object->surface);
    }
    Ui().objects.erase(object);
    delete object;
    return TRUE;
}

HGDIOBJ GetStockObject(int32_t which) {
    switch (which) {
        case WHITE_BRUSH:
            return &gWhiteBrush;
        case LTGRAY_BRUSH:
            return &gLightGrayBrush;
        case GRAY_BRUSH:
            return &gGrayBrush;
        case DKGRAY_BRUSH:
            return &gDarkGrayBrush;
        case BLACK_BRUSH:
            return &gBlackBrush;
        case NULL_BRUSH:
            return &gNullBrush;
        case WHITE_PEN:
            return &gWhitePen;
        case BLACK_PEN:
            return &gBlackPen;
        case NULL_PEN:
            return &gNullPen;
        case SYSTEM_FONT:
            return &gSystemFont;
        default:
            return nullptr;
    }
}

HBRUSH CreateSolidBrush(COLORREF color) {
    auto* o = new BmGdiObject{BmGdiObject::Kind::Brush};
    // The high byte is dropped, so 0x02123456 becomes the colour 0x00123456.
    o->color = color & 0x00FFFFFF;
    Ui().objects.insert(o);
    return o;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
    BmCanvas* c = Canvas(hdc);
    if (!c || !IsObject(object)) {
        return nullptr;
    }
    HGDIOBJ previous = nullptr;
    // The previous object of the same kind is returned, so the caller can put it back before
    // deleting its own.
    switch (object->kind) {
        case BmGdiObject::Kind::Brush:
            previous = c->brush;
            c->brush = object;
            break;
        case BmGdiObject::Kind::Pen:
            previous = c->pen;
            c->pen = object;
            break;
        case BmGdiObject::Kind::Font:
            previous = c->font;
            c->font = object;
            break;
        case BmGdiObject::Kind::Bitmap:
            // A window context takes no bitmap. Re-selecting a bitmap into the context that
            // already holds it is allowed.
            if (!c->memory || (object->selectedInto && object->selectedInto != c)) {
                return nullptr;
            }
            previous = c->bitmap;
            // Releasing the outgoing bitmap lets it be deleted as soon as it is swapped out.
            if (c->bitmap && !c->bitmap->stock) {
                c->bitmap->selectedInto = nullptr;
            }
            c->bitmap = object;
            if (!object->stock) {  // the default bitmap is shared by every memory context
                object->selectedInto = c;
            }
            break;
    }
    return previous;
}

int32_t FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
    BmCanvas* c = Canvas(hdc);
    if (!c || !rect || !IsObject(brush) || brush->kind != BmGdiObject::Kind::Brush) {
        return 0;
    }
    // A hollow brush or an empty rectangle counts as success without drawing.
    if (brush->hollow || rect->right <= rect->left || rect->bottom <= rect->top) {
        return 1;
    }
    cairo_t* cr = Begin(c);
    if (!cr) {
        return 0;
    }
    SetColor(cr, brush->color);
    // The right and bottom edges are exclusive: RECT{0,0,10,5} fills 10 × 5 pixels.
    cairo_rectangle(cr, rect->left, rect->top, static_cast<double>(rect->right) - rect->left,
                    static_cast<double>(rect->bottom) - rect->top);
    cairo_fill(cr);
    End(cr);
    return 1;
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
    return SwapColor(hdc, &BmCanvas::textColor, color);
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
    return SwapColor(hdc, &BmCanvas::bkColor, color);
}

int32_t SetBkMode(HDC hdc, int32_t mode) {
    BmCanvas* c = Canvas(hdc);
    // Only TRANSPARENT and OPAQUE are accepted. The return is 0 on failure, otherwise the previous
    // mode.
    if (!c || (mode != TRANSPARENT && mode != OPAQUE)) {
        return 0;
    }
    const int32_t previous = c->bkMode;
    c->bkMode = mode;
    return previous;
}

BOOL ExtTextOutW(HDC hdc, int32_t x, int32_t y, UINT, const RECT*, const char16_t* text, UINT count,
                 const int32_t* dx) {
    BmCanvas* c = Canvas(hdc);
    // Per-character spacing (dx) is not supported and is refused. A count of 0 succeeds even with
    // null text.
    if (!c || (count > 0 && !text) || dx) {
        return FALSE;
    }
    if (count == 0) {
        return TRUE;
    }
    cairo_t* cr = Begin(c);
    if (!cr) {
        return FALSE;
    }
    SelectStockFont(cr);
    std::string utf8 = Utf16ToUtf8(text, count);
    // One line of text: control characters (a discovery line's own line feed) have no glyph
    // and would show as boxes.
    utf8.erase(std::remove_if(utf8.begin(), utf8.end(),
                              [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f; }),
               utf8.end());
    cairo_font_extents_t fe{};
    cairo_font_extents(cr, &fe);
    // The opaque background covers the text's advance width and the font's full cell height,
    // ascent plus descent.
    if (c->bkMode == OPAQUE) {
        cairo_text_extents_t te{};
        cairo_text_extents(cr, utf8.c_str(), &te);
        SetColor(cr, c->bkColor);
        cairo_rectangle(cr, x, y, te.x_advance, fe.ascent + fe.descent);
        cairo_fill(cr);
    }
    SetColor(cr, c->textColor);
    // Win32 places the top of the character cell at y; Cairo wants the baseline.
    cairo_move_to(cr, x, y + static_cast<int32_t>(fe.ascent + 0.5));
    cairo_show_text(cr, utf8.c_str());
    End(cr);
    return TRUE;
}

BOOL MoveToEx(HDC hdc, int32_t x, int32_t y, POINT* previous) {
    BmCanvas* c = Canvas(hdc);
    if (!c) {
        return FALSE;
    }
    if (previous) {
        *previous = c->position;
    }
    c->position = POINT{x, y};
    return TRUE;
}

BOOL LineTo(HDC hdc, int32_t x, int32_t y) {
    BmCanvas* c = Canvas(hdc);
    if (!c) {
        return FALSE;
    }
    // The current point moves even when nothing is drawn, whether the pen is hollow or the line
    // has zero length.
    const POINT from = c->position;
    c->position = POINT{x, y};
    if (c->pen->hollow || (from.x == x && from.y == y)) {
        return TRUE;
    }
    cairo_t* cr = Begin(c);
    if (!cr) {
        return FALSE;
    }
    SetColor(cr, c->pen->color);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    if (from.y == y || from.x == x) {
        // One-pixel-wide run of pixels, the end point excluded, as Win32 draws it.
        const int32_t x0 = std::min(from.x, x) + (x < from.x ? 1 : 0);
        const int32_t x1 = std::max(from.x, x) + (x < from.x ? 1 : 0);
        const int32_t y0 = std::min(from.y, y) + (y < from.y ? 1 : 0);
        const int32_t y1 = std::max(from.y, y) + (y < from.y ? 1 : 0);
        cairo_rectangle(cr, x0, y0, from.y == y ? x1 - x0 : 1, from.y == y ? 1 : y1 - y0);
        cairo_fill(cr);
    } else {
        cairo_set_line_width(cr, 1.0);
        // Offsetting by 0.5 runs the one-pixel stroke through pixel centres. With antialiasing
        // off, whole pixels are filled.
        cairo_move_to(cr, from.x + 0.5, from.y + 0.5);
        cairo_line_to(cr, x + 0.5, y + 0.5);
        cairo_stroke(cr);
    }
    End(cr);
    return TRUE;
}

BOOL BitBlt(HDC dest, int32_t x, int32_t y, int32_t width, int32_t height, HDC source, int32_t sourceX,
            int32_t sourceY, DWORD rop) {
    BmCanvas* d = Canvas(dest);
    BmCanvas* s = Canvas(source);
    // Only SRCCOPY is supported. A width or height of 0 is accepted and copies nothing.
    if (!d || !s || rop != SRCCOPY || width < 0 || height < 0) {
        return FALSE;
    }
    cairo_surface_t* from = CanvasSurface(s);
    cairo_t* cr = Begin(d);
    if (!from || !cr) {
        if (cr) {
            cairo_destroy(cr);
        }
        return FALSE;
    }
    // The flush makes pending drawing on the source visible before it is read.
    cairo_surface_flush(from);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    // The source is offset so that its pixel (sourceX, sourceY) lands on (x, y).
    // CAIRO_OPERATOR_SOURCE replaces the destination pixels instead of blending with them.
    cairo_set_source_surface(cr, from, static_cast<double>(x) - sourceX, static_cast<double>(y) - sourceY);
    cairo_rectangle(cr, x, y, width, height);
    cairo_fill(cr);
    End(cr);
    return TRUE;
}

COLORREF GetPixel(HDC hdc, int32_t x, int32_t y) {
    return SurfacePixel(CanvasSurface(hdc), x, y);
}

COLORREF SurfacePixel(cairo_surface_t* s, int32_t x, int32_t y) {
    if (!s || x < 0 || y < 0 || x >= cairo_image_surface_get_width(s) ||
        y >= cairo_image_surface_get_height(s)) {
        // 0xFFFFFFFF is returned for no surface or a point outside it, as SwapColor does for no
        // canvas.
        return 0xFFFFFFFF;
    }
    cairo_surface_flush(s);
    const unsigned char* row =
        cairo_image_surface_get_data(s) + static_cast<size_t>(y) * cairo_image_surface_get_stride(s);
    uint32_t px = 0;
    // An RGB24 pixel is a native-endian 32-bit word with red in bits 16 to 23. memcpy reads it
    // without assuming alignment.
    std::memcpy(&px, row + static_cast<size_t>(x) * 4, 4);
    return RGB(static_cast<uint8_t>(px >> 16), static_cast<uint8_t>(px >> 8), static_cast<uint8_t>(px));
}
