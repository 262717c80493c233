// Device contexts and the stock fonts of the POSIX layer.
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "platform/posix/call_count.h"
#include "platform/posix/handles.h"

namespace posix {
namespace {

constexpr DWORD errorInvalidWindowHandle = 1400;
constexpr int systemFontIndex = 13; // SYSTEM_FONT: what a new device context has selected

// Stock objects live outside the handle table; their values end in binary 01, which no table
// handle (a multiple of 4) does, and nothing frees them.
HGDIOBJ stockObject(int index) {
    return reinterpret_cast<HGDIOBJ>(uintptr_t(0x00C00001u) | (uintptr_t(index) << 4));
}

bool isStockFont(HGDIOBJ object) {
    return object == stockObject(DEFAULT_GUI_FONT) || object == stockObject(systemFontIndex);
}

struct DeviceContext : KernelObject {
    DeviceContext() : KernelObject(Kind::DeviceContext) {}
    std::mutex lock;
    HGDIOBJ font = stockObject(systemFontIndex); // guarded by lock
};

std::shared_ptr<DeviceContext> lookupContext(HDC dc) {
    return lookupHandleAs<DeviceContext>(dc, KernelObject::Kind::DeviceContext);
}

// Windows reports its stock GUI font from the system's own record, without matching a font file;
// so does this layer, with nothing loaded, started or read: the logical family fontconfig calls
// its default sans face, at the height 8 points take at 96 dots per inch (8 * 96 / 72, rounded).
struct Face {
    const char* family;
    LONG pixelHeight;
};

constexpr Face defaultFace{"sans-serif", 11};

} // namespace
} // namespace posix

HDC GetDC(HWND window) {
    posix::beginCall();
    // The screen (NULL) and the desktop are the only windows there are.
    if (window && window != GetDesktopWindow()) {
        SetLastError(posix::errorInvalidWindowHandle);
        return nullptr;
    }
    HDC dc = nullptr;
    try {
        dc = posix::insertHandle(std::make_shared<posix::DeviceContext>());
    } catch (const std::bad_alloc&) {
    }
    if (!dc) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return dc;
}

int ReleaseDC(HWND, HDC dc) {
    posix::beginCall();
    if (!posix::lookupContext(dc)) return 0;
    return posix::removeHandle(dc) ? 1 : 0;
}

HGDIOBJ GetStockObject(int object) {
    posix::beginCall();
    if (object == DEFAULT_GUI_FONT || object == posix::systemFontIndex)
        return posix::stockObject(object);
    return nullptr;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    posix::beginCall();
    std::shared_ptr<posix::DeviceContext> context = posix::lookupContext(dc);
    if (!context || !posix::isStockFont(object)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(context->lock);
    HGDIOBJ previous = context->font;
    context->font = object;
    return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
    posix::beginCall();
    // Stock objects ignore deletion; Windows sets no last-error for what it cannot delete.
    return posix::isStockFont(object) ? TRUE : FALSE;
}

int GetTextFaceA(HDC dc, int count, LPSTR faceName) {
    posix::beginCall();
    if (!posix::lookupContext(dc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const posix::Face& face = posix::defaultFace;
    const size_t length = std::strlen(face.family);
    // The size query counts the NUL; a copy reports the characters copied without it.
    if (!faceName) return int(length + 1);
    if (count <= 0) return 0;
    size_t copied = length < size_t(count) ? length : size_t(count) - 1;
    std::memcpy(faceName, face.family, copied);
    faceName[copied] = '\0';
    return int(copied);
}

BOOL GetTextMetricsA(HDC dc, LPTEXTMETRICA metrics) {
    posix::beginCall();
    if (!posix::lookupContext(dc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!metrics) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const LONG height = posix::defaultFace.pixelHeight;
    std::memset(metrics, 0, sizeof *metrics);
    metrics->tmHeight = height;
    // With no font file behind the face, the rest takes the proportions of a common sans-serif
    // face: four fifths of the height above the baseline, glyphs half an em wide.
    metrics->tmAscent = (height * 4 + 2) / 5;
    metrics->tmDescent = height - metrics->tmAscent;
    metrics->tmAveCharWidth = (height + 1) / 2;
    metrics->tmMaxCharWidth = height;
    metrics->tmWeight = 400; // FW_NORMAL
    metrics->tmDigitizedAspectX = 96;
    metrics->tmDigitizedAspectY = 96;
    metrics->tmFirstChar = 0x20;
    metrics->tmLastChar = 0xFF;
    metrics->tmDefaultChar = '?';
    metrics->tmBreakChar = ' ';
    metrics->tmPitchAndFamily = 0x21; // variable pitch, Swiss (sans-serif) family
    return TRUE;
}
