// Family: events, WaitForSingleObject / WaitForMultipleObjects and Sleep. Win32 calls of this
// family only: the waits are thin over the waitable mechanism's one wait.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <new>
#include <sched.h>
#include <string>

#include "platform/posix/mechanisms/entry.h"
#include "platform/posix/mechanisms/handle_table.h"
#include "platform/posix/mechanisms/process_object.h"
#include "platform/posix/mechanisms/waitable.h"

namespace posix_layer {
namespace {

struct Event : WaitableObject {
    Event(bool manual, bool initial, std::string eventName)
        : WaitableObject(Kind::Event), manualReset(manual), set(initial),
          name(std::move(eventName)) {}
    ~Event() override;
    bool isSignalled() const override { return set; }
    void consume() override {
        if (!manualReset) set = false;
    }
    const bool manualReset;
    bool set;               // guarded by waitLock()
    const std::string name; // the key it is known by in `eventNames`, empty when unnamed
};

// Named events, by name, for as long as a handle or waiter holds one. Windows shares them with
// other processes; here they are known within the process only. No reference to an Event may
// be let go of while `lock` is held, since its destructor takes that lock.
struct EventNames {
    std::mutex lock;
    std::map<std::string, std::weak_ptr<Event>, std::less<>> events;
};

EventNames& eventNames() {
    static NeverDestroyed<EventNames> instance; // handles may outlive exit
    return instance.get();
}

Event::~Event() {
    if (name.empty()) return;
    EventNames& names = eventNames();
    std::lock_guard<std::mutex> guard(names.lock);
    auto found = names.events.find(name);
    // The name may already belong to an event made after this one's last handle went.
    if (found != names.events.end() && found->second.expired()) names.events.erase(found);
}

// Named objects live in three directories: the session's, where a name without a prefix goes,
// the global one, and the one that holds each session's directory under its number. In the first
// two Windows keeps links named Global, Local (the directory itself, in the global one) and
// Session; in the third, 0 (the global directory, session 0's) and 1 (this session's). A name is
// followed through them component by component, letter case and all.
enum class Directory { Session, Global, Sessions };

// The directory a link named `part` in `from` leads to, or null when there is no such link.
const Directory* linkIn(Directory from, std::string_view part) {
    static constexpr Directory session = Directory::Session;
    static constexpr Directory global = Directory::Global;
    static constexpr Directory sessions = Directory::Sessions;
    if (from == Directory::Sessions) {
        if (part == "0") return &global;
        if (part == "1") return &session;
        return nullptr;
    }
    if (part == "Global") return &global;
    if (part == "Local") return from == Directory::Global ? &global : &session;
    if (part == "Session") return &sessions;
    return nullptr;
}

// How an event's name is kept in `eventNames`: its directory's prefix and its last component.
std::string keyIn(Directory directory, std::string_view part) {
    std::string key(directory == Directory::Global     ? "Global\\"
                    : directory == Directory::Sessions ? "Session\\"
                                                       : "");
    key.append(part);
    return key;
}

// Where `name` puts an event, or the error Windows gives for it; called with the names' lock
// held, since an event met on the way decides the answer. Windows' object names are compared
// with their letter case.
DWORD eventKey(const EventNames& names, const char* name, std::string& key) {
    const size_t length = std::strlen(name);
    if (length >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
    if (name[0] == '\\') return ERROR_BAD_PATHNAME;
    std::string_view rest(name, length);
    Directory directory = Directory::Session;
    for (;;) {
        const size_t separator = rest.find('\\');
        const std::string_view part = rest.substr(0, separator);
        if (part.empty()) return ERROR_INVALID_NAME;
        const Directory* link = linkIn(directory, part);
        if (separator == std::string_view::npos) {
            // A link is no event: the name is taken by an object of another type.
            if (link) return ERROR_INVALID_HANDLE;
            key = keyIn(directory, part);
            return ERROR_SUCCESS;
        }
        rest.remove_prefix(separator + 1);
        if (link) {
            directory = *link;
            continue;
        }
        // An event is no directory; followed by nothing but the separator, it is the event.
        const std::string object = keyIn(directory, part);
        const auto found = names.events.find(object);
        if (found == names.events.end() || found->second.expired()) return ERROR_PATH_NOT_FOUND;
        if (!rest.empty()) return ERROR_INVALID_HANDLE;
        key = object;
        return ERROR_SUCCESS;
    }
}

BOOL changeEvent(HANDLE handle, bool set) {
    std::shared_ptr<Event> event = handleArgument<Event>(handle, KernelObject::Kind::Event);
    if (!event) return FALSE;
    std::lock_guard<std::mutex> guard(waitLock());
    event->set = set;
    if (set) satisfyBlockedWaits();
    return TRUE;
}

// `pseudoHandles`: the current process's and thread's pseudo-handles are taken, as
// WaitForSingleObject takes them; WaitForMultipleObjects refuses them as invalid handles.
DWORD waitFor(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds,
              bool pseudoHandles) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles)
        return fail(WAIT_FAILED, ERROR_INVALID_PARAMETER);
    // Every handle is checked before anything is consumed, so a bad one fails the whole wait.
    WaitedObjects objects;
    for (DWORD i = 0; i < count; ++i) {
        if (!pseudoHandles && isPseudoHandle(handles[i]))
            return fail(WAIT_FAILED, ERROR_INVALID_HANDLE);
        objects[i] = checkedHandle(lookupWaitable(handles[i]));
        if (!objects[i]) return WAIT_FAILED;
    }
    // A wait for all of them cannot be satisfied twice by one object, so Windows refuses an
    // object named twice there, by one handle or by two; a wait for any takes it.
    if (waitAll)
        for (DWORD i = 1; i < count; ++i)
            for (DWORD j = 0; j < i; ++j)
                if (objects[i] == objects[j]) return fail(WAIT_FAILED, ERROR_INVALID_PARAMETER);
    return waitOn(objects, count, waitAll, milliseconds);
}

} // namespace

} // namespace posix_layer

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    return posix_layer::entry(HANDLE(nullptr), [&]() -> HANDLE {
        std::shared_ptr<posix_layer::Event> event;
        bool existed = false;
        // An empty name is no name.
        if (!name || name[0] == '\0') {
            event = std::make_shared<posix_layer::Event>(manualReset, initialState, std::string());
        } else {
            // A second creation opens the first: its kind and state stay as they are.
            posix_layer::EventNames& names = posix_layer::eventNames();
            std::lock_guard<std::mutex> guard(names.lock);
            std::string key;
            if (const DWORD refusal = posix_layer::eventKey(names, name, key))
                return posix_layer::fail(HANDLE(nullptr), refusal);
            std::weak_ptr<posix_layer::Event>& entry = names.events[key];
            event = entry.lock();
            existed = event != nullptr;
            if (!existed) {
                event = std::make_shared<posix_layer::Event>(manualReset, initialState, key);
                entry = event;
            }
        }
        const HANDLE handle = posix_layer::insertHandle(event);
        if (!handle) return posix_layer::fail(HANDLE(nullptr), ERROR_NOT_ENOUGH_MEMORY);
        // Windows clears last-error when it creates an event, and says so when it opened one.
        SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return handle;
    });
}

BOOL SetEvent(HANDLE event) {
    return posix_layer::entry(FALSE, [&] { return posix_layer::changeEvent(event, true); });
}

BOOL ResetEvent(HANDLE event) {
    return posix_layer::entry(FALSE, [&] { return posix_layer::changeEvent(event, false); });
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return posix_layer::entry(
        WAIT_FAILED, [&] { return posix_layer::waitFor(1, &handle, false, milliseconds, true); });
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    return posix_layer::entry(WAIT_FAILED, [&] {
        return posix_layer::waitFor(count, handles, waitAll, milliseconds, false);
    });
}

void Sleep(DWORD milliseconds) {
    posix_layer::entry([&] {
        if (milliseconds == 0) {
            sched_yield(); // Windows gives up the rest of the time slice
            return;
        }
        for (;;) {
            // INFINITE sleeps for good: a day at a time, since no timespec holds forever.
            const DWORD chunk = milliseconds == INFINITE ? 86400000u : milliseconds;
            timespec remaining{time_t(chunk / 1000), long(chunk % 1000) * 1000000L};
            posix_layer::retryOnEintr([&] { return nanosleep(&remaining, &remaining); });
            if (milliseconds != INFINITE) return;
        }
    });
}
