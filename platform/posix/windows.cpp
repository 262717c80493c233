// Family: the module handle, window classes, DefWindowProcA and the desktop window. Win32 calls
// of this family only.
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "platform/posix/mechanisms/entry.h"
#include "platform/posix/mechanisms/letter_case.h"
#include "platform/posix/mechanisms/process_object.h"
#include "platform/win32.h"

namespace posix_layer {
namespace {

// Stand-ins: nothing dereferences them, so any constant that is not a handle-table value (those
// are multiples of 4) serves.
const HMODULE programModule = reinterpret_cast<HMODULE>(uintptr_t(0x00400001));
const HWND desktopWindow = reinterpret_cast<HWND>(uintptr_t(0x00010011));

// Windows gives class atoms from this range; an atom passed as a name is below it.
constexpr ATOM firstClassAtom = 0xC000;

struct ClassKey {
    HINSTANCE module;
    std::string name;
    // Windows compares class names without regard to letter case, as the layer compares file
    // names.
    bool operator<(const ClassKey& other) const {
        if (module != other.module) return std::less<HINSTANCE>()(module, other.module);
        return compareIgnoringCase(name, other.name) < 0;
    }
};

struct Classes {
    std::mutex lock;
    std::map<ClassKey, ATOM> registered;
    ATOM nextAtom = firstClassAtom;
};

// Built on first use: classes are registered from static initialisers too.
Classes& classes() {
    static NeverDestroyed<Classes> instance; // exit code unregisters late
    return instance.get();
}

// A class name may also be given as its atom, a value below 0x10000 in the pointer.
bool isAtom(LPCSTR name) {
    return reinterpret_cast<uintptr_t>(name) < 0x10000;
}

ATOM atomOf(LPCSTR name) {
    return ATOM(reinterpret_cast<uintptr_t>(name));
}

// The longest name an atom holds; a longer one can be neither registered nor looked up.
constexpr size_t longestClassName = 255;

// An integer atom (below firstClassAtom) names a class by itself; as a string, Windows writes it
// as "#" and its decimal number.
std::string integerAtomName(ATOM atom) {
    return "#" + std::to_string(atom);
}

// Windows takes a null instance for the program's own module.
HINSTANCE moduleOf(HINSTANCE instance) {
    return instance ? instance : programModule;
}

// Called with the lock held; 0 when all 16384 atoms are taken.
ATOM takeAtom(Classes& table) {
    for (unsigned tries = 0; tries < 0x10000u - firstClassAtom; ++tries) {
        ATOM candidate = table.nextAtom;
        table.nextAtom = candidate == 0xFFFF ? firstClassAtom : ATOM(candidate + 1);
        bool used = false;
        for (const auto& entry : table.registered) used = used || entry.second == candidate;
        if (!used) return candidate;
    }
    return 0;
}

} // namespace
} // namespace posix_layer

HMODULE GetModuleHandleA(LPCSTR moduleName) {
    return posix_layer::entry(HMODULE(nullptr), [&]() -> HMODULE {
        // The program is one executable: no other module is known by name.
        if (moduleName) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        return posix_layer::programModule;
    });
}

ATOM RegisterClassA(const WNDCLASSA* windowClass) {
    return posix_layer::entry(ATOM(0), [&]() -> ATOM {
        if (!windowClass || !windowClass->lpszClassName)
            return posix_layer::fail(ATOM(0), ERROR_INVALID_PARAMETER);
        LPCSTR name = windowClass->lpszClassName;
        if (!posix_layer::isAtom(name) && std::strlen(name) > posix_layer::longestClassName)
            return posix_layer::fail(ATOM(0), ERROR_INSUFFICIENT_BUFFER);
        posix_layer::Classes& table = posix_layer::classes();
        std::lock_guard<std::mutex> guard(table.lock);
        posix_layer::ClassKey key{posix_layer::moduleOf(windowClass->hInstance), std::string()};
        ATOM atom = 0;
        if (!posix_layer::isAtom(name)) {
            key.name = name;
        } else if (posix_layer::atomOf(name) < posix_layer::firstClassAtom) {
            atom = posix_layer::atomOf(name);
            key.name = posix_layer::integerAtomName(atom);
        } else {
            // A class atom stands for the name it was made for, whichever module registered it.
            for (const auto& entry : table.registered)
                if (entry.second == posix_layer::atomOf(name)) key.name = entry.first.name;
            if (key.name.empty()) return posix_layer::fail(ATOM(0), ERROR_INVALID_HANDLE);
        }
        if (table.registered.count(key) != 0)
            return posix_layer::fail(ATOM(0), ERROR_CLASS_ALREADY_EXISTS);
        if (atom == 0) atom = posix_layer::takeAtom(table);
        if (atom == 0) return posix_layer::fail(ATOM(0), ERROR_NOT_ENOUGH_MEMORY);
        table.registered.emplace(std::move(key), atom);
        return atom;
    });
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance) {
    return posix_layer::entry(FALSE, [&]() -> BOOL {
        posix_layer::Classes& table = posix_layer::classes();
        HINSTANCE module = posix_layer::moduleOf(instance);
        std::lock_guard<std::mutex> guard(table.lock);
        if (className && posix_layer::isAtom(className)) {
            ATOM atom = ATOM(reinterpret_cast<uintptr_t>(className));
            for (auto it = table.registered.begin(); it != table.registered.end(); ++it) {
                if (it->first.module == module && it->second == atom) {
                    table.registered.erase(it);
                    return TRUE;
                }
            }
        } else if (className) {
            if (std::strlen(className) > posix_layer::longestClassName)
                return posix_layer::fail(FALSE, ERROR_INSUFFICIENT_BUFFER);
            auto found = table.registered.find(posix_layer::ClassKey{module, className});
            if (found != table.registered.end()) {
                table.registered.erase(found);
                return TRUE;
            }
        }
        return posix_layer::fail(FALSE, ERROR_CLASS_DOES_NOT_EXIST);
    });
}

LRESULT DefWindowProcA(HWND window, UINT, WPARAM, LPARAM) {
    return posix_layer::entry(LRESULT(0), [&]() -> LRESULT {
        // The desktop is the only window there is, so no message has a default effect.
        if (window && window != posix_layer::desktopWindow)
            return posix_layer::fail(LRESULT(0), ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    });
}

HWND GetDesktopWindow(void) {
    return posix_layer::entry([&]() -> HWND { return posix_layer::desktopWindow; });
}
