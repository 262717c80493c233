// The process-wide services: their one initialiser and the exit sequence.
#include "app/services.h"

#include <cstring>

#include "app/watch.h"
#include "threads/thread.h"

PtrArray* exitHooks = nullptr;
PtrArray* windowClasses = nullptr;
FontInfo* defaultFont = nullptr;
Object* sharedObject = nullptr;

FontInfo::FontInfo() : fontHandle(GetStockObject(DEFAULT_GUI_FONT)) {
    HWND desktop = GetDesktopWindow();
    HDC context = GetDC(desktop);
    // The previous font of this shared context is deliberately not selected back.
    SelectObject(context, fontHandle);
    faceName = static_cast<char*>(allocBlock(128));
    faceName[0] = '\0'; // stays a valid text should the context give no face
    GetTextFaceA(context, 128, faceName);
    faceName[127] = '\0';
    TEXTMETRICA metrics;
    std::memset(&metrics, 0, sizeof metrics);
    GetTextMetricsA(context, &metrics);
    height = int32_t(metrics.tmHeight);
    ReleaseDC(desktop, context);
}

FontInfo::~FontInfo() {
    DeleteObject(fontHandle);
    freeBlock(faceName);
}

WindowClassRecord::WindowClassRecord(const char* className) {
    size_t size = std::strlen(className) + 1;
    name = static_cast<char*>(allocBlock(uint32_t(size)));
    std::memcpy(name, className, size);
}

WindowClassRecord::~WindowClassRecord() {
    freeBlock(name);
}

namespace {

// Function and object pointers are not interconvertible in portable C++; the slots hold the
// function pointer's bytes.
static_assert(sizeof(ExitHook) == sizeof(void*));

void* hookSlot(ExitHook hook) {
    void* slot;
    std::memcpy(&slot, &hook, sizeof slot);
    return slot;
}

ExitHook hookFrom(void* slot) {
    ExitHook hook;
    std::memcpy(&hook, &slot, sizeof hook);
    return hook;
}

// The one static initialiser of the runtime's process-wide slots. Keeping them in one
// constructor fixes their order, which separate initialisers in separate files would not.
struct ProcessServices {
    ProcessServices() {
        exitHooks = new PtrArray;
        windowClasses = new PtrArray;
        defaultFont = new FontInfo;
        sharedObject = new Object;
        createThreadRegistry();
    }
};

ProcessServices processServices;

} // namespace

void addExitHook(ExitHook hook) {
    SyncLock lock(exitHooks);
    exitHooks->set(exitHooks->lastIndex + 1, hookSlot(hook));
}

void addWindowClass(const char* className) {
    windowClasses->set(windowClasses->lastIndex + 1, new WindowClassRecord(className));
}

void runExitSequence() {
    {
        // The bound is read again before every call, so a hook that adds a hook gets it called.
        SyncLock lock(exitHooks);
        for (int32_t i = 0; i <= exitHooks->lastIndex; ++i) {
            void* slot = exitHooks->get(i);
            if (slot != nullptr) hookFrom(slot)();
        }
    }

    if (argumentNames != nullptr) {
        uint32_t count = argumentCount();
        for (uint32_t i = 0; i < count; ++i) {
            if (argumentNames[i] != nullptr) delete argumentNames[i];
        }
        freeBlock(argumentNames);
        argumentNames = nullptr;
    }

    for (int32_t i = 0; i <= windowClasses->lastIndex; ++i) {
        auto* record = static_cast<WindowClassRecord*>(windowClasses->get(i));
        if (record == nullptr) continue;
        UnregisterClassA(record->name, GetModuleHandleA(nullptr));
        delete record;
        windowClasses->set(i, nullptr);
    }

    if (defaultFont != nullptr) delete defaultFont;
    defaultFont = nullptr;
    if (windowClasses != nullptr) delete windowClasses;
    windowClasses = nullptr;
    if (exitHooks != nullptr) delete exitHooks;
    exitHooks = nullptr;
    if (sharedObject != nullptr) delete sharedObject;
    sharedObject = nullptr;
}
