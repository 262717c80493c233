// Device contexts and the stock fonts of the POSIX layer, with the face fontconfig picks.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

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

// What Windows calls the default GUI font: fontconfig's choice for an 8-point sans-serif face
// at 96 dots per inch. Both stock fonts report it; there is no other face to report.
struct Face {
    std::string family;
    LONG pixelHeight;
};

// The few fontconfig entry points used, declared here: the library is optional at run time, so
// neither its headers nor a link to it are needed. Its objects are opaque.
struct FcConfig;
struct FcPattern;
using FcInitLoadConfigAndFontsFn = FcConfig* (*)();
using FcConfigDestroyFn = void (*)(FcConfig*);
using FcNameParseFn = FcPattern* (*)(const unsigned char*);
using FcConfigSubstituteFn = int (*)(FcConfig*, FcPattern*, int);
using FcDefaultSubstituteFn = void (*)(FcPattern*);
using FcFontMatchFn = FcPattern* (*)(FcConfig*, FcPattern*, int*);
using FcPatternGetStringFn = int (*)(const FcPattern*, const char*, int, unsigned char**);
using FcPatternGetDoubleFn = int (*)(const FcPattern*, const char*, int, double*);
using FcPatternDestroyFn = void (*)(FcPattern*);
constexpr int fcMatchPattern = 0;
constexpr int fcResultMatch = 0;

template <class Fn> Fn symbol(void* library, const char* name) {
    void* address = dlsym(library, name);
    Fn function;
    static_assert(sizeof function == sizeof address);
    std::memcpy(&function, &address, sizeof function);
    return function;
}

// Leaves `face` as it is when fontconfig is missing or finds nothing.
void matchWithFontconfig(Face& face) {
    // RTLD_LOCAL: the program's own symbols never resolve to the library's.
    void* library = dlopen("libfontconfig.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!library) return;
    auto initLoadConfigAndFonts =
        symbol<FcInitLoadConfigAndFontsFn>(library, "FcInitLoadConfigAndFonts");
    auto configDestroy = symbol<FcConfigDestroyFn>(library, "FcConfigDestroy");
    auto nameParse = symbol<FcNameParseFn>(library, "FcNameParse");
    auto configSubstitute = symbol<FcConfigSubstituteFn>(library, "FcConfigSubstitute");
    auto defaultSubstitute = symbol<FcDefaultSubstituteFn>(library, "FcDefaultSubstitute");
    auto fontMatch = symbol<FcFontMatchFn>(library, "FcFontMatch");
    auto patternGetString = symbol<FcPatternGetStringFn>(library, "FcPatternGetString");
    auto patternGetDouble = symbol<FcPatternGetDoubleFn>(library, "FcPatternGetDouble");
    auto patternDestroy = symbol<FcPatternDestroyFn>(library, "FcPatternDestroy");
    if (!initLoadConfigAndFonts || !configDestroy || !nameParse || !configSubstitute ||
        !defaultSubstitute || !fontMatch || !patternGetString || !patternGetDouble ||
        !patternDestroy)
        return;

    // A private configuration, destroyed below, leaves the library's shared one untouched for
    // any other user of fontconfig in the process.
    FcConfig* config = initLoadConfigAndFonts();
    if (!config) return;
    FcPattern* pattern =
        nameParse(reinterpret_cast<const unsigned char*>("sans-serif:size=8:dpi=96"));
    if (pattern) {
        configSubstitute(config, pattern, fcMatchPattern);
        defaultSubstitute(pattern);
        int result = fcResultMatch;
        FcPattern* match = fontMatch(config, pattern, &result);
        if (match) {
            unsigned char* family = nullptr;
            double pixels = 0;
            if (patternGetString(match, "family", 0, &family) == fcResultMatch && family &&
                family[0] != '\0')
                face.family = reinterpret_cast<const char*>(family);
            if (patternGetDouble(match, "pixelsize", 0, &pixels) == fcResultMatch && pixels >= 1 &&
                pixels < 1000)
                face.pixelHeight = LONG(std::lround(pixels));
            patternDestroy(match);
        }
        patternDestroy(pattern);
    }
    configDestroy(config);
}

// Fork is sound only while no other thread can hold a lock the child would need.
bool singleThreaded() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return false;
    int count = 0;
    while (const struct dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(tasks);
    return count == 1;
}

// What the child sends back.
struct FaceRecord {
    char family[128];
    LONG pixelHeight;
};

// Matches in a short-lived child process: fontconfig's caches and the libraries it loads would
// otherwise stay resident for the whole life of a process that mostly sleeps. False when no
// child could be run; `face` is then as it was.
bool matchInChild(Face& face) {
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) return false;
    pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        return false;
    }
    if (child == 0) {
        close(channel[0]);
        FaceRecord record;
        std::memset(&record, 0, sizeof record);
        try {
            Face found = face;
            matchWithFontconfig(found);
            std::strncpy(record.family, found.family.c_str(), sizeof record.family - 1);
            record.pixelHeight = found.pixelHeight;
        } catch (...) {
            _exit(1);
        }
        const char* bytes = reinterpret_cast<const char*>(&record);
        size_t sent = 0;
        while (sent < sizeof record) {
            ssize_t done = write(channel[1], bytes + sent, sizeof record - sent);
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) _exit(1);
            sent += size_t(done);
        }
        _exit(0);
    }
    close(channel[1]);
    FaceRecord record;
    char* bytes = reinterpret_cast<char*>(&record);
    size_t received = 0;
    while (received < sizeof record) {
        ssize_t done = read(channel[0], bytes + received, sizeof record - received);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) break;
        received += size_t(done);
    }
    close(channel[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (received != sizeof record || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    record.family[sizeof record.family - 1] = '\0';
    if (record.family[0] != '\0') face.family = record.family;
    face.pixelHeight = record.pixelHeight;
    return true;
}

Face* queryFace() {
    try {
        // The generic name and the height an 8-point face has at 96 dpi, should fontconfig fail.
        Face* face = new Face{"sans-serif", 11};
        if (!singleThreaded() || !matchInChild(*face)) matchWithFontconfig(*face);
        return face;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Asked once, on first use, by whichever thread comes first; the others wait for its answer.
const Face* defaultFace() {
    static const Face* face = queryFace(); // never destroyed: contexts may be used during exit
    return face;
}

} // namespace
} // namespace posix

HDC GetDC(HWND window) {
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
    if (!posix::lookupContext(dc)) return 0;
    return posix::removeHandle(dc) ? 1 : 0;
}

HGDIOBJ GetStockObject(int object) {
    if (object == DEFAULT_GUI_FONT || object == posix::systemFontIndex)
        return posix::stockObject(object);
    return nullptr;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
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
    // Stock objects ignore deletion; Windows sets no last-error for what it cannot delete.
    return posix::isStockFont(object) ? TRUE : FALSE;
}

int GetTextFaceA(HDC dc, int count, LPSTR faceName) {
    if (!posix::lookupContext(dc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const posix::Face* face = posix::defaultFace();
    if (!face) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    const size_t length = face->family.size();
    // The size query counts the NUL; a copy reports the characters copied without it.
    if (!faceName) return int(length + 1);
    if (count <= 0) return 0;
    size_t copied = length < size_t(count) ? length : size_t(count) - 1;
    std::memcpy(faceName, face->family.data(), copied);
    faceName[copied] = '\0';
    return int(copied);
}

BOOL GetTextMetricsA(HDC dc, LPTEXTMETRICA metrics) {
    if (!posix::lookupContext(dc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!metrics) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const posix::Face* face = posix::defaultFace();
    if (!face) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    const LONG height = face->pixelHeight;
    std::memset(metrics, 0, sizeof *metrics);
    metrics->tmHeight = height;
    // fontconfig gives sizes, not glyph metrics; the rest takes the proportions of a common
    // sans-serif face: four fifths of the height above the baseline, glyphs half an em wide.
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
