// Family: device contexts and the stock objects. Win32 calls of this family only.
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "platform/posix/mechanisms/entry.h"
#include "platform/posix/mechanisms/handle_table.h"

namespace posix_layer {
namespace {

// Windows reports its stock fonts from the system's own record, without matching a font file;
// so does this layer, with nothing loaded, started or read: the logical families fontconfig
// calls its default sans and fixed faces, at the cell heights Windows gives those fonts at 96
// dots per inch (DEFAULT_GUI_FONT's 8 points: 8 * 96 / 72, rounded).
struct Face {
    const char* family;
    LONG pixelHeight;
    LONG weight;
    bool fixedPitch;
};

constexpr Face sansFace{"sans-serif", 12, FW_NORMAL, false};
constexpr Face systemFace{"sans-serif", 16, FW_BOLD, false};
constexpr Face fixedFace{"monospace", 12, FW_NORMAL, true};
constexpr Face systemFixedFace{"monospace", 16, FW_NORMAL, true};
constexpr Face guiFace{"sans-serif", 11, FW_NORMAL, false};

// What each stock index is; indexes with no stock object (9, and past DC_PEN) are `none`.
enum class StockKind { none, brush, pen, font, palette };

struct Stock {
    StockKind kind;
    const Face* face; // for fonts
};

constexpr Stock stockTable[] = {
    {StockKind::brush, nullptr},         // WHITE_BRUSH
    {StockKind::brush, nullptr},         // LTGRAY_BRUSH
    {StockKind::brush, nullptr},         // GRAY_BRUSH
    {StockKind::brush, nullptr},         // DKGRAY_BRUSH
    {StockKind::brush, nullptr},         // BLACK_BRUSH
    {StockKind::brush, nullptr},         // NULL_BRUSH
    {StockKind::pen, nullptr},           // WHITE_PEN
    {StockKind::pen, nullptr},           // BLACK_PEN
    {StockKind::pen, nullptr},           // NULL_PEN
    {StockKind::none, nullptr},          // no stock object
    {StockKind::font, &fixedFace},       // OEM_FIXED_FONT
    {StockKind::font, &fixedFace},       // ANSI_FIXED_FONT
    {StockKind::font, &sansFace},        // ANSI_VAR_FONT
    {StockKind::font, &systemFace},      // SYSTEM_FONT
    {StockKind::font, &systemFace},      // DEVICE_DEFAULT_FONT
    {StockKind::palette, nullptr},       // DEFAULT_PALETTE
    {StockKind::font, &systemFixedFace}, // SYSTEM_FIXED_FONT
    {StockKind::font, &guiFace},         // DEFAULT_GUI_FONT
    {StockKind::brush, nullptr},         // DC_BRUSH
    {StockKind::pen, nullptr},           // DC_PEN
};
constexpr int stockCount = int(sizeof stockTable / sizeof stockTable[0]);

// Stock objects live outside the handle table; their values end in binary 10 and have no
// generation, so no table handle is one, tag bits or not, and nothing frees them.
HGDIOBJ stockObject(int index) {
    return reinterpret_cast<HGDIOBJ>((uintptr_t(index) << 4) | 0x2);
}

// The stock index of `object`, or -1 when it is none.
int stockIndex(HGDIOBJ object) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(object);
    const uintptr_t index = value >> 4;
    if ((value & 0xF) != 0x2 || index >= uintptr_t(stockCount)) return -1;
    if (stockTable[index].kind == StockKind::none) return -1;
    return int(index);
}

// What a new device context has selected, as on Windows.
struct Selection {
    HGDIOBJ font = stockObject(SYSTEM_FONT);
    HGDIOBJ brush = stockObject(WHITE_BRUSH);
    HGDIOBJ pen = stockObject(BLACK_PEN);
};

struct DeviceContext : KernelObject {
    DeviceContext() : KernelObject(Kind::DeviceContext) {}
    std::mutex lock;
    Selection selected; // guarded by lock
};

std::shared_ptr<DeviceContext> lookupContext(HDC dc) {
    return lookupHandleAs<DeviceContext>(dc, KernelObject::Kind::DeviceContext);
}

// The context `dc` names, else null; Windows says 6 (ERROR_INVALID_HANDLE) only when the value
// is a graphics object of another type, and nothing for a value that is none at all.
std::shared_ptr<DeviceContext> contextArgument(HDC dc) {
    std::shared_ptr<DeviceContext> context = lookupContext(dc);
    if (!context && stockIndex(dc) >= 0) SetLastError(ERROR_INVALID_HANDLE);
    return context;
}

// The face of the font selected into `context`.
const Face& selectedFace(DeviceContext& context) {
    std::lock_guard<std::mutex> guard(context.lock);
    return *stockTable[stockIndex(context.selected.font)].face;
}

} // namespace
} // namespace posix_layer

HDC GetDC(HWND window) {
    return posix_layer::entry(HDC(nullptr), [&]() -> HDC {
        // The screen (NULL) and the desktop are the only windows there are.
        if (window && window != GetDesktopWindow()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        const HDC dc = posix_layer::insertHandle(std::make_shared<posix_layer::DeviceContext>());
        if (!dc) return posix_layer::fail(HDC(nullptr), ERROR_NOT_ENOUGH_MEMORY);
        return dc;
    });
}

int ReleaseDC(HWND, HDC dc) {
    return posix_layer::entry(0, [&]() -> int {
        if (!posix_layer::contextArgument(dc)) return 0;
        return posix_layer::removeHandle(dc) ? 1 : 0;
    });
}

HGDIOBJ GetStockObject(int object) {
    return posix_layer::entry(HGDIOBJ(nullptr), [&]() -> HGDIOBJ {
        if (object < 0 || object >= posix_layer::stockCount) return nullptr;
        if (posix_layer::stockTable[object].kind == posix_layer::StockKind::none) return nullptr;
        return posix_layer::stockObject(object);
    });
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    return posix_layer::entry(HGDIOBJ(nullptr), [&]() -> HGDIOBJ {
        auto context = posix_layer::handleArgument<posix_layer::DeviceContext>(
            dc, posix_layer::KernelObject::Kind::DeviceContext);
        if (!context) return nullptr;
        // Into a context, what is no object to select is refused without a word.
        const int index = posix_layer::stockIndex(object);
        if (index < 0) return HGDIOBJ(nullptr);
        std::lock_guard<std::mutex> guard(context->lock);
        posix_layer::Selection& selected = context->selected;
        HGDIOBJ* slot = nullptr;
        switch (posix_layer::stockTable[index].kind) {
        case posix_layer::StockKind::font:
            slot = &selected.font;
            break;
        case posix_layer::StockKind::brush:
            slot = &selected.brush;
            break;
        case posix_layer::StockKind::pen:
            slot = &selected.pen;
            break;
        default:
            // A palette is selected with SelectPalette; Windows says no more than that it failed.
            return nullptr;
        }
        HGDIOBJ previous = *slot;
        *slot = object;
        return previous;
    });
}

BOOL DeleteObject(HGDIOBJ object) {
    return posix_layer::entry(FALSE, [&]() -> BOOL {
        // Stock objects ignore deletion; Windows sets no last-error for what it cannot delete.
        if (posix_layer::stockIndex(object) >= 0) return TRUE;
        // A device context is deleted as ReleaseDC would release it.
        if (posix_layer::lookupContext(object))
            return posix_layer::removeHandle(object) ? TRUE : FALSE;
        return FALSE;
    });
}

int GetTextFaceA(HDC dc, int count, LPSTR faceName) {
    return posix_layer::entry(0, [&]() -> int {
        auto context = posix_layer::handleArgument<posix_layer::DeviceContext>(
            dc, posix_layer::KernelObject::Kind::DeviceContext);
        if (!context) return 0;
        const posix_layer::Face& face = posix_layer::selectedFace(*context);
        const size_t length = std::strlen(face.family);
        // The size query counts the NUL; a copy reports the characters copied without it.
        if (!faceName) return int(length + 1);
        if (count <= 0) return 0;
        const bool fits = length < size_t(count);
        const size_t copied = fits ? length : size_t(count) - 1;
        std::memcpy(faceName, face.family, copied);
        faceName[copied] = '\0';
        // The name is converted into the caller's buffer, and a conversion that does not fit
        // says so, though what fits is still given.
        if (!fits) SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return int(copied);
    });
}

BOOL GetTextMetricsA(HDC dc, LPTEXTMETRICA metrics) {
    return posix_layer::entry(FALSE, [&]() -> BOOL {
        auto context = posix_layer::contextArgument(dc);
        if (!context) return FALSE;
        if (!metrics) return posix_layer::fail(FALSE, ERROR_INVALID_PARAMETER);
        const posix_layer::Face& face = posix_layer::selectedFace(*context);
        const LONG height = face.pixelHeight;
        std::memset(metrics, 0, sizeof *metrics);
        metrics->tmHeight = height;
        // With no font file behind the face, the rest takes the proportions of a common face: four
        // fifths of the height above the baseline, glyphs half an em wide, all of them so in a
        // fixed face.
        metrics->tmAscent = (height * 4 + 2) / 5;
        metrics->tmDescent = height - metrics->tmAscent;
        metrics->tmAveCharWidth = (height + 1) / 2;
        metrics->tmMaxCharWidth = face.fixedPitch ? metrics->tmAveCharWidth : height;
        metrics->tmWeight = face.weight;
        metrics->tmDigitizedAspectX = 96;
        metrics->tmDigitizedAspectY = 96;
        metrics->tmFirstChar = 0x20;
        metrics->tmLastChar = 0xFF;
        metrics->tmDefaultChar = '?';
        metrics->tmBreakChar = ' ';
        // The low bit set means a variable pitch; the family is Swiss (sans-serif) or Modern.
        metrics->tmPitchAndFamily = face.fixedPitch ? 0x30 : 0x21;
        return TRUE;
    });
}
