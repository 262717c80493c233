// Events, WaitForSingleObject / WaitForMultipleObjects and Sleep, against the Win32 names.
#include "platform/win32.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/platform.h"

namespace {

// A last-error value none of the calls under test sets, to see which calls leave it alone.
constexpr DWORD untouched = 1234;

using testing_support::onWindows;

using Clock = std::chrono::steady_clock;

// The count is cut down to whole milliseconds, so 99.9 ms reads as 99. The lower bounds in the
// tests leave 20 ms of room, which covers this.
long long millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Closes its handle when the test ends, however it ends.
class ScopedHandle {
  public:
    explicit ScopedHandle(HANDLE value) : handle(value) {}
    ~ScopedHandle() {
        // Null is what a failed CreateEventA gives, and then there is nothing to close.
        if (handle) CloseHandle(handle);
    }
    // A copy would close the same handle a second time, and by then the value could name another
    // object.
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    HANDLE get() const { return handle; }

  private:
    HANDLE handle;
};

// Polls with a timeout of 0. This is not a neutral look: a signalled auto-reset event is consumed
// by it, so two calls in a row give true and then false. Only a manual-reset event can be asked
// repeatedly.
bool isSignalled(HANDLE event) {
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

// ---- one event through a sequence of calls ----------------------------------------------------

struct Step {
    enum Op { Set, Reset, Wait } op;
    DWORD expected; // TRUE for Set and Reset; the wait's result for Wait
    // Used by Wait alone; set() and reset() fill in 0.
    DWORD timeout;
};
Step set() {
    return {Step::Set, TRUE, 0};
}
Step reset() {
    return {Step::Reset, TRUE, 0};
}
// With the default timeout the wait only polls, so a step that expects WAIT_TIMEOUT costs no time.
Step wait(DWORD expected, DWORD timeout = 0) {
    return {Step::Wait, expected, timeout};
}

// Each row makes an event of its own and runs its steps in order, so what a step expects depends
// on all the steps before it in that row.
struct StateCase {
    const char* label;
    BOOL manualReset;
    BOOL initialState;
    std::vector<Step> steps;
};

// The rows set the two kinds against each other. A manual-reset event stays set through any number
// of waits until it is reset. An auto-reset event is cleared by the wait that succeeds, and it
// does not count: set, set, wait, wait gives one success and then a timeout.
TEST(Events, StateFollowsSetResetAndWaits) {
    const StateCase cases[] = {
        {"manual, initially clear",
         TRUE,
         FALSE,
         {wait(WAIT_TIMEOUT), set(), wait(WAIT_OBJECT_0), wait(WAIT_OBJECT_0), reset(),
          wait(WAIT_TIMEOUT)}},
        {"manual, initially set", TRUE, TRUE, {wait(WAIT_OBJECT_0), reset(), wait(WAIT_TIMEOUT)}},
        {"manual, reset twice, set twice",
         TRUE,
         FALSE,
         {reset(), reset(), wait(WAIT_TIMEOUT), set(), set(), wait(WAIT_OBJECT_0),
          wait(WAIT_OBJECT_0)}},
        {"manual, clear, 50 ms timeout", TRUE, FALSE, {wait(WAIT_TIMEOUT, 50)}},
        {"manual, set, infinite wait", TRUE, TRUE, {wait(WAIT_OBJECT_0, INFINITE)}},
        {"auto, initially set: one wait consumes it",
         FALSE,
         TRUE,
         {wait(WAIT_OBJECT_0), wait(WAIT_TIMEOUT)}},
        {"auto, initially clear", FALSE, FALSE, {wait(WAIT_TIMEOUT), set(), wait(WAIT_OBJECT_0)}},
        {"auto, set twice is still one signal",
         FALSE,
         FALSE,
         {set(), set(), wait(WAIT_OBJECT_0), wait(WAIT_TIMEOUT)}},
        {"auto, reset after set", FALSE, FALSE, {set(), reset(), wait(WAIT_TIMEOUT)}},
        {"auto, timed wait consumes", FALSE, TRUE, {wait(WAIT_OBJECT_0, 50), wait(WAIT_TIMEOUT)}},
    };
    for (const StateCase& row : cases) {
        SCOPED_TRACE(row.label);
        SetLastError(untouched);
        ScopedHandle event(CreateEventA(nullptr, row.manualReset, row.initialState, nullptr));
        ASSERT_NE(event.get(), nullptr);
        // CreateEventA reports failure with null. INVALID_HANDLE_VALUE already stands for the
        // current process, so no event may get that value.
        EXPECT_NE(event.get(), INVALID_HANDLE_VALUE);
        // Success has to write 0, not leave the old value, because callers read the last error to
        // tell a new event from one that existed.
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "CreateEventA clears last-error";
        for (size_t i = 0; i < row.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& step = row.steps[i];
            // Set again for each step, so that a call which changes the last error is caught at
            // its own step.
            SetLastError(untouched);
            DWORD result = 0;
            switch (step.op) {
            case Step::Set:
                // The BOOL is widened to DWORD so that all three operations share one comparison.
                // That makes the check strict: success must be exactly TRUE, not just nonzero.
                result = DWORD(SetEvent(event.get()));
                break;
            case Step::Reset:
                result = DWORD(ResetEvent(event.get()));
                break;
            case Step::Wait:
                result = WaitForSingleObject(event.get(), step.timeout);
                break;
            }
            EXPECT_EQ(result, step.expected);
            // This holds for waits that time out too: WAIT_TIMEOUT is a result, not an error.
            EXPECT_EQ(GetLastError(), untouched);
        }
    }
}

TEST(Events, EventsAreDistinct) {
    ScopedHandle first(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ScopedHandle second(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    // Stops the test here if both calls gave one value, since the two owners would then close it
    // twice.
    ASSERT_NE(first.get(), second.get());
    ASSERT_TRUE(SetEvent(first.get()));
    EXPECT_TRUE(isSignalled(first.get()));
    EXPECT_FALSE(isSignalled(second.get()));
}

// Within one process, a name given twice names one event; Windows shares it with other
// processes too.
TEST(Events, NamedEventsOpenTheEventOfTheirName) {
    // The steps form one running sequence. Every handle stays open until the loop is over, so
    // later steps find the events of earlier ones, and sameAs is an index into this table.
    // Inserting or moving a row means renumbering the sameAs values that point past it.
    struct Creation {
        const char* label;
        const char* name;
        // Kind and state count only when the step makes a new event. Step 1 asks for an auto-reset
        // event that is set, yet gets step 0's event, which is manual-reset and clear.
        BOOL manualReset;
        BOOL initialState;
        DWORD error;    // last-error afterwards
        int sameAs;     // the earlier step whose event this opens, or -1 for a new one
        bool signalled; // a wait on it at once succeeds (a manual-reset event stays so)
    } creations[] = {
        {"first of a name", "mtimewait-test-event", TRUE, FALSE, ERROR_SUCCESS, -1, false},
        {"the name again, asking for another kind and state", "mtimewait-test-event", FALSE, TRUE,
         ERROR_ALREADY_EXISTS, 0, false},
        {"in another letter case", "MTIMEWAIT-TEST-EVENT", FALSE, TRUE, ERROR_SUCCESS, -1, true},
        {"in the session's namespace", "Local\\mtimewait-test-event", FALSE, FALSE,
         ERROR_ALREADY_EXISTS, 0, false},
        {"in the global namespace", "Global\\mtimewait-test-event", TRUE, TRUE, ERROR_SUCCESS, -1,
         true},
        {"the global one again", "Global\\mtimewait-test-event", FALSE, FALSE, ERROR_ALREADY_EXISTS,
         4, true},
        {"an empty name is none", "", TRUE, FALSE, ERROR_SUCCESS, -1, false},
        {"and a second is another", "", TRUE, FALSE, ERROR_SUCCESS, -1, false},
        // The namespaces hold links to each other, followed wherever they stand.
        {"through the global namespace's Local, itself", "Global\\Local\\mtimewait-test-event",
         FALSE, FALSE, ERROR_ALREADY_EXISTS, 4, false},
        {"through the session's Global", "Local\\Global\\mtimewait-test-event", FALSE, FALSE,
         ERROR_ALREADY_EXISTS, 4, false},
        {"through the session's Local", "Local\\Local\\mtimewait-test-event", FALSE, FALSE,
         ERROR_ALREADY_EXISTS, 0, false},
        {"this session's by its number", "Session\\1\\mtimewait-test-event", FALSE, FALSE,
         ERROR_ALREADY_EXISTS, 0, false},
        {"session 0's is the global one", "Session\\0\\mtimewait-test-event", FALSE, FALSE,
         ERROR_ALREADY_EXISTS, 4, false},
        {"a longer way round", "Global\\Session\\1\\Local\\mtimewait-test-event", FALSE, FALSE,
         ERROR_ALREADY_EXISTS, 0, false},
        {"the sessions' own namespace holds events too", "Session\\mtimewait-test-event", TRUE,
         FALSE, ERROR_SUCCESS, -1, false},
        {"and is reached from the global one", "Global\\Session\\mtimewait-test-event", FALSE,
         FALSE, ERROR_ALREADY_EXISTS, 14, false},
        {"an event followed by a separator is the event", "mtimewait-test-event\\", FALSE, FALSE,
         ERROR_ALREADY_EXISTS, 0, false},
    };
    std::vector<HANDLE> handles;
    for (const Creation& step : creations) {
        SetLastError(untouched);
        HANDLE event = CreateEventA(nullptr, step.manualReset, step.initialState, step.name);
        ASSERT_NE(event, nullptr) << step.label;
        EXPECT_EQ(GetLastError(), step.error) << step.label;
        // Opening an existing event still gives a handle of its own, and each one must be closed
        // separately.
        for (HANDLE earlier : handles) EXPECT_NE(event, earlier) << step.label << ": a new handle";
        // Asked before the checks below change the state. The global event is made set in step 4,
        // so step 5 finds it signalled; step 5 then resets it, which is why step 8, reaching the
        // same event, expects false.
        EXPECT_EQ(isSignalled(event), step.signalled) << step.label;
        if (step.sameAs >= 0) {
            // Set through one handle, seen through the other: one manual-reset event.
            ASSERT_TRUE(SetEvent(handles[size_t(step.sameAs)])) << step.label;
            // The first poll would succeed on an auto-reset event as well; only the second proves
            // that the event kept its manual-reset kind.
            EXPECT_TRUE(isSignalled(event)) << step.label;
            EXPECT_TRUE(isSignalled(event)) << step.label << ": not manual-reset";
            // The reset goes the other way, through the new handle and seen through the old one.
            // It also leaves the event clear for later steps that open it.
            ASSERT_TRUE(ResetEvent(event)) << step.label;
            EXPECT_FALSE(isSignalled(handles[size_t(step.sameAs)])) << step.label;
        }
        handles.push_back(event);
    }
    // The event lives as long as any handle to it, so all of them, including those from the steps
    // that only opened it, must go before the name is free.
    for (HANDLE event : handles) CloseHandle(event);

    // Once every handle to it is closed the name is free again.
    SetLastError(untouched);
    // Asks for the opposite of step 0, auto-reset and set, so a surviving old event would show in
    // the last error, in the state and in the kind.
    ScopedHandle again(CreateEventA(nullptr, FALSE, TRUE, "mtimewait-test-event"));
    ASSERT_NE(again.get(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_TRUE(isSignalled(again.get()));
    EXPECT_FALSE(isSignalled(again.get())) << "made anew as asked: auto-reset";
}

TEST(Events, NamesWindowsRefuses) {
    const std::string longest(MAX_PATH - 1, 'n');
    struct Case {
        const char* label;
        std::string name;
        DWORD error; // 0: the name is taken
    } cases[] = {
        {"259 characters", longest, 0},
        {"260 characters", longest + "n", ERROR_FILENAME_EXCED_RANGE},
        {"a leading backslash", "\\mtimewait-test", ERROR_BAD_PATHNAME},
        {"a namespace that is not there", "Nowhere\\mtimewait-test", ERROR_PATH_NOT_FOUND},
        {"a namespace in another letter case", "local\\mtimewait-test", ERROR_PATH_NOT_FOUND},
        {"a namespace and no name", "Local\\", ERROR_INVALID_NAME},
        {"a directory below a namespace", "Local\\a\\b", ERROR_PATH_NOT_FOUND},
        {"a slash is a character like any other", "mtimewait/test", 0},
        {"an empty component below a namespace", "Local\\\\mtimewait-test", ERROR_INVALID_NAME},
        {"an empty component below a missing one", "nodir\\\\mtimewait-test", ERROR_PATH_NOT_FOUND},
        {"the sessions' namespace and no name", "Session\\", ERROR_INVALID_NAME},
        {"a session that is not there", "Session\\2\\mtimewait-test", ERROR_PATH_NOT_FOUND},
        {"a session number written otherwise", "Session\\01\\mtimewait-test", ERROR_PATH_NOT_FOUND},
        // The sessions' directory holds sessions alone: a namespace's link is not followed there.
        {"a namespace's link below the sessions' directory", "Session\\Global\\mtimewait-test",
         ERROR_PATH_NOT_FOUND},
        // A link is an object of another type than an event.
        {"the name of the Global link", "Global", ERROR_INVALID_HANDLE},
        {"the name of the Local link", "Local", ERROR_INVALID_HANDLE},
        {"the name of the Session link", "Session", ERROR_INVALID_HANDLE},
        {"a link within the global namespace", "Global\\Local", ERROR_INVALID_HANDLE},
        {"a session's link", "Session\\1", ERROR_INVALID_HANDLE},
        {"an event used as a directory", "mtimewait-test-held\\x", ERROR_INVALID_HANDLE},
    };
    ScopedHandle held(CreateEventA(nullptr, TRUE, FALSE, "mtimewait-test-held"));
    ASSERT_NE(held.get(), nullptr);
    for (const Case& c : cases) {
        SetLastError(untouched);
        HANDLE event = CreateEventA(nullptr, TRUE, FALSE, c.name.c_str());
        EXPECT_EQ(event != nullptr, c.error == 0) << c.label;
        EXPECT_EQ(GetLastError(), c.error) << c.label;
        if (event) CloseHandle(event);
    }
}

// Programs may keep flags in the low two bits of a kernel handle; Windows ignores them.
TEST(Events, TaggedHandlesNameTheSameEvent) {
    // These are all the nonzero values two bits can hold.
    for (uintptr_t tag : {1u, 2u, 3u}) {
        SCOPED_TRACE(tag);
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        ASSERT_NE(event, nullptr);
        // The OR adds the tag without losing anything because the low two bits of the handle
        // itself are clear.
        HANDLE tagged = reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(event) | tag);
        SetLastError(untouched);
        EXPECT_TRUE(SetEvent(tagged));
        // The event is auto-reset, so this wait consumes the signal and the next pair of calls
        // starts from a clear event.
        EXPECT_EQ(WaitForSingleObject(tagged, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(SetEvent(event));
        EXPECT_TRUE(ResetEvent(tagged));
        // The set went through the plain value and the reset through the tagged one; the event is
        // clear only if both reached the same object.
        EXPECT_FALSE(isSignalled(event));
        SetEvent(event);
        const HANDLE both[] = {tagged, event};
        // Both entries are the same event, so the wait reports the lower index, 0, which here is
        // the tagged value.
        EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
        EXPECT_EQ(GetLastError(), untouched);
        // The tag does not make a second handle: this closes the only one, and the plain value
        // must be invalid right after.
        EXPECT_TRUE(CloseHandle(tagged));
        SetLastError(untouched);
        EXPECT_FALSE(CloseHandle(event)) << "closed through its tagged value";
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

// ---- several events ---------------------------------------------------------------------------

struct EventSetup {
    BOOL manualReset;
    BOOL initialState;
};
// The names keep the tables below readable: the first word is the kind, the second the state at
// the start.
constexpr EventSetup manualSet{TRUE, TRUE}, manualClear{TRUE, FALSE};
constexpr EventSetup autoSet{FALSE, TRUE}, autoClear{FALSE, FALSE};

struct MultiCase {
    const char* label;
    std::vector<EventSetup> events;
    // Kept apart from the order of creation so that a row can tell position from age. With {1, 0}
    // and both auto-reset events set, array index 0 is events[1]: the wait returns 0 and consumes
    // that one, leaving {true, false}.
    std::vector<int> order; // the handle array, as indices into `events`
    BOOL waitAll;
    // An index into the handle array, not into `events`. WAIT_OBJECT_0 is 0, so the tables can
    // give the bare index.
    DWORD expected;
    std::vector<bool> setAfter; // each event's state afterwards, in the order of `events`
};

// A wait for any takes the lowest signalled index and consumes that event alone. A wait for all
// consumes nothing until every event is set: with only [1] set it times out, and the auto-reset
// event at [1] is still set afterwards.
TEST(Events, WaitForMultipleObjectsPicksAndConsumes) {
    const MultiCase cases[] = {
        {"any, both set: lowest index", {manualSet, manualSet}, {0, 1}, FALSE, 0, {true, true}},
        {"any, two auto-reset set: only [0] consumed",
         {autoSet, autoSet},
         {0, 1},
         FALSE,
         0,
         {false, true}},
        {"any, array in the other order: position wins, not age",
         {autoSet, autoSet},
         {1, 0},
         FALSE,
         0,
         {true, false}},
        {"any, only [1] set", {manualClear, manualSet}, {0, 1}, FALSE, 1, {false, true}},
        {"any, only [1] set, auto-reset", {autoClear, autoSet}, {0, 1}, FALSE, 1, {false, false}},
        {"any, last of three",
         {autoClear, manualClear, autoSet},
         {0, 1, 2},
         FALSE,
         2,
         {false, false, false}},
        {"any, none set", {manualClear, autoClear}, {0, 1}, FALSE, WAIT_TIMEOUT, {false, false}},
        {"any, the same handle twice", {autoSet}, {0, 0}, FALSE, 0, {false}},
        {"all, both set", {manualSet, manualSet}, {0, 1}, TRUE, 0, {true, true}},
        {"all, two auto-reset set: both consumed",
         {autoSet, autoSet},
         {0, 1},
         TRUE,
         0,
         {false, false}},
        {"all, only [1] set: nothing consumed",
         {autoClear, autoSet},
         {0, 1},
         TRUE,
         WAIT_TIMEOUT,
         {false, true}},
    };
    for (const MultiCase& row : cases) {
        SCOPED_TRACE(row.label);
        std::vector<HANDLE> events;
        for (const EventSetup& setup : row.events)
            events.push_back(CreateEventA(nullptr, setup.manualReset, setup.initialState, nullptr));
        std::vector<HANDLE> handles;
        // An index may appear twice, as in {0, 0}, so handles can hold one handle two times.
        // Closing therefore goes through events, where each stands once.
        for (int index : row.order) handles.push_back(events[size_t(index)]);
        SetLastError(untouched);
        EXPECT_EQ(WaitForMultipleObjects(DWORD(handles.size()), handles.data(), row.waitAll, 0),
                  row.expected);
        EXPECT_EQ(GetLastError(), untouched);
        for (size_t i = 0; i < events.size(); ++i) {
            // The poll may itself consume an auto-reset event, which does no harm as the event is
            // closed next.
            EXPECT_EQ(isSignalled(events[i]), row.setAfter[i]) << "event " << i;
            CloseHandle(events[i]);
        }
    }
}

struct CountCase {
    const char* label;
    DWORD count;
    DWORD expected;
    DWORD lastError;
};

// The count must lie between 1 and MAXIMUM_WAIT_OBJECTS. Both values just outside fail with an
// error and without waiting, and both limits themselves work.
TEST(Events, WaitForMultipleObjectsCount) {
    const CountCase cases[] = {
        {"no handles", 0, WAIT_FAILED, ERROR_INVALID_PARAMETER},
        {"one handle", 1, WAIT_OBJECT_0, untouched},
        {"the most allowed", MAXIMUM_WAIT_OBJECTS, WAIT_OBJECT_0, untouched},
        {"one too many", MAXIMUM_WAIT_OBJECTS + 1, WAIT_FAILED, ERROR_INVALID_PARAMETER},
    };
    // Manual-reset, because the successful rows must not use up the signal the next row relies on.
    ScopedHandle event(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    // One slot more than allowed, all of them valid handles, so the row with one too many can fail
    // only because of its count and never reads past the array.
    std::vector<HANDLE> handles(MAXIMUM_WAIT_OBJECTS + 1, event.get());
    for (const CountCase& row : cases) {
        SCOPED_TRACE(row.label);
        SetLastError(untouched);
        // The array repeats one handle, which Windows accepts in a wait for any but refuses in a
        // wait for all, so waitAll has to stay FALSE.
        EXPECT_EQ(WaitForMultipleObjects(row.count, handles.data(), FALSE, 0), row.expected);
        EXPECT_EQ(GetLastError(), row.lastError);
    }
}

// A wait for all of them refuses an object named twice, by the same handle or by two handles to
// one named event, before it consumes anything; a bad handle among them is reported first. Linux
// alone: Wine 8 accepts the copies (a wait for any takes them on both, in the table above).
TEST(Events, WaitForAllRefusesAnObjectTwice) {
    if (onWindows) GTEST_SKIP() << "Wine waits on copies of a handle; Windows refuses them";
    ScopedHandle ready(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    ScopedHandle other(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    ScopedHandle named(CreateEventA(nullptr, FALSE, TRUE, "waitAllTwice"));
    ScopedHandle sameNamed(CreateEventA(nullptr, FALSE, TRUE, "waitAllTwice"));
    const HANDLE bogus = reinterpret_cast<HANDLE>(uintptr_t(0x1234));
    struct Case {
        const char* label;
        std::vector<HANDLE> handles;
        DWORD lastError;
    } cases[] = {
        {"one handle twice", {ready.get(), ready.get()}, ERROR_INVALID_PARAMETER},
        {"a copy apart from it", {ready.get(), other.get(), ready.get()}, ERROR_INVALID_PARAMETER},
        {"two handles to one named event", {named.get(), sameNamed.get()}, ERROR_INVALID_PARAMETER},
        {"a bad handle after the copies", {ready.get(), ready.get(), bogus}, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SetLastError(untouched);
        EXPECT_EQ(WaitForMultipleObjects(DWORD(c.handles.size()), c.handles.data(), TRUE, 0),
                  WAIT_FAILED)
            << c.label;
        EXPECT_EQ(GetLastError(), c.lastError) << c.label;
    }
    for (HANDLE event : {ready.get(), other.get(), named.get()})
        EXPECT_TRUE(isSignalled(event)) << "a refused wait consumed an event";
}

// ---- handles that name no event ---------------------------------------------------------------

HANDLE closedEvent() {
    // The value returned was a real handle a moment ago but names nothing now. It stays so only
    // while no new handle is made, since the system may give the value out again.
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    CloseHandle(event);
    return event;
}

struct BadHandleCase {
    const char* label;
    // A function and not a stored value, so the closed handle is made freshly within its own row.
    HANDLE (*make)();
};

TEST(Events, BadHandlesFailEveryCall) {
    const BadHandleCase cases[] = {
        {"NULL", [] { return HANDLE(nullptr); }},
        {"never made", [] { return reinterpret_cast<HANDLE>(uintptr_t(0x1234)); }},
        {"closed", closedEvent},
    };
    for (const BadHandleCase& row : cases) {
        SCOPED_TRACE(row.label);
        // Made before the bad handle on purpose: if it came after, it could be given the very
        // value that closedEvent has just freed, and the bad handle would be valid again.
        ScopedHandle ready(CreateEventA(nullptr, FALSE, TRUE, nullptr));
        HANDLE bad = row.make();

        SetLastError(untouched);
        EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

        SetLastError(untouched);
        // An infinite wait on something that can never be signalled would hang the test, so the
        // handle must be checked before the wait begins.
        EXPECT_EQ(WaitForSingleObject(bad, INFINITE), WAIT_FAILED) << "fails at once";
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

        // A signalled event before or after the bad handle is neither reported nor consumed.
        const HANDLE readyFirst[] = {ready.get(), bad};
        const HANDLE badFirst[] = {bad, ready.get()};
        // Two positions and two modes give four calls. They catch a wait that handles its entries
        // one by one and returns, or consumes a signal, before it has looked at the bad handle.
        for (const HANDLE* handles : {readyFirst, badFirst}) {
            for (BOOL waitAll : {FALSE, TRUE}) {
                SetLastError(untouched);
                EXPECT_EQ(WaitForMultipleObjects(2, handles, waitAll, 0), WAIT_FAILED)
                    << "bad handle at [" << (handles == badFirst ? 0 : 1) << "], waitAll "
                    << waitAll;
                EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
            }
        }
        // The event is auto-reset, so it is still signalled only if none of the calls above took
        // its signal.
        EXPECT_TRUE(isSignalled(ready.get()));

        SetLastError(untouched);
        EXPECT_FALSE(SetEvent(bad));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(untouched);
        EXPECT_FALSE(ResetEvent(bad));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

// Gives the test a thread that has ended. Its handle stays valid until closed, and remains
// signalled.
unsigned __stdcall endAtOnce(void*) {
    return 0;
}

// Every kind of handle the subset gives out, passed where an event or a waitable object belongs:
// the event calls take events alone, and the waits take kernel objects alone.
TEST(Events, CallsOnOtherKindsOfHandles) {
    HANDLE thread =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, endAtOnce, nullptr, 0, nullptr));
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    HANDLE file =
        CreateFileA(onWindows ? "NUL" : "/dev/null", GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("*", &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    HDC dc = GetDC(nullptr);
    ASSERT_NE(dc, nullptr);
    struct Case {
        const char* label;
        HANDLE handle;
        DWORD waited; // what a wait of 0 ms on it gives
    } cases[] = {
        {"an ended thread", thread, WAIT_OBJECT_0},
        {"a file", file, WAIT_OBJECT_0},
        {"the current thread's pseudo-handle", GetCurrentThread(), WAIT_TIMEOUT},
        {"a search", search, WAIT_FAILED},
        {"a device context", dc, WAIT_FAILED},
        {"a stock font", GetStockObject(DEFAULT_GUI_FONT), WAIT_FAILED},
        {"the desktop window", GetDesktopWindow(), WAIT_FAILED},
        {"the program's module", GetModuleHandleA(nullptr), WAIT_FAILED},
    };
    for (const Case& c : cases) {
        SetLastError(untouched);
        EXPECT_FALSE(SetEvent(c.handle)) << c.label;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.label;
        SetLastError(untouched);
        EXPECT_FALSE(ResetEvent(c.handle)) << c.label;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.label;

        const DWORD error = c.waited == WAIT_FAILED ? ERROR_INVALID_HANDLE : untouched;
        SetLastError(untouched);
        EXPECT_EQ(WaitForSingleObject(c.handle, 0), c.waited) << c.label;
        EXPECT_EQ(GetLastError(), error) << c.label;
        // Behind a signalled auto-reset event, which a failed wait leaves signalled.
        ScopedHandle ready(CreateEventA(nullptr, FALSE, TRUE, nullptr));
        const HANDLE both[] = {c.handle, ready.get()};
        // WaitForMultipleObjects refuses the pseudo-handles that WaitForSingleObject takes; Wine
        // waits on them (see WaitForMultipleObjectsRefusesPseudoHandles).
        const bool pseudo = c.handle == GetCurrentThread();
        if (pseudo && onWindows) continue;
        const DWORD waitedAmongOthers = pseudo ? WAIT_FAILED : c.waited;
        SetLastError(untouched);
        EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), waitedAmongOthers)
            << c.label << ", all of them";
        EXPECT_EQ(GetLastError(), pseudo ? ERROR_INVALID_HANDLE : error)
            << c.label << ", all of them";
        EXPECT_EQ(isSignalled(ready.get()), c.waited != WAIT_OBJECT_0) << c.label;
    }
    EXPECT_TRUE(FindNextFileA(search, &found)) << "a call on the search as an event closed it";
    ReleaseDC(nullptr, dc);
    FindClose(search);
    CloseHandle(file);
    CloseHandle(thread);
}

// Windows' pseudo-handles run from -1 (the process) and -2 (the thread) down to -6 (the tokens):
// closing one succeeds and closes nothing. The values just past them name nothing. (-10 to -12
// are not asked: Windows closes the standard handles they stand for.)
TEST(Events, ClosingAPseudoHandleClosesNothing) {
    struct Case {
        const char* label;
        // Signed and as wide as a pointer, so that -1 becomes the handle with all bits set in
        // 32-bit and 64-bit builds alike.
        intptr_t value;
        BOOL closes;
    } cases[] = {
        {"the process", -1, TRUE},
        {"the thread", -2, TRUE},
        {"the process's token", -3, TRUE},
        {"the thread's token", -4, TRUE},
        {"the thread's effective token", -5, TRUE},
        {"-6", -6, TRUE},
        {"-7", -7, FALSE},
        {"-8", -8, FALSE},
        {"-9", -9, FALSE},
        {"-16", -16, FALSE},
    };
    for (const Case& c : cases) {
        HANDLE handle = reinterpret_cast<HANDLE>(c.value);
        SetLastError(untouched);
        EXPECT_EQ(CloseHandle(handle), c.closes) << c.label;
        EXPECT_EQ(GetLastError(), c.closes ? untouched : ERROR_INVALID_HANDLE) << c.label;
        // The second close must answer like the first: a pseudo-handle is not used up by closing
        // it, and a value that names nothing does not start to name something.
        EXPECT_EQ(CloseHandle(handle), c.closes) << c.label << ", again";
    }
    // A timeout means the handle is still valid and its object still running. Had one of the
    // closes taken effect, these waits would give WAIT_FAILED.
    EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, 0), WAIT_TIMEOUT) << "the process closed";
    EXPECT_EQ(WaitForSingleObject(GetCurrentThread(), 0), WAIT_TIMEOUT) << "the thread closed";
}

// WaitForMultipleObjects refuses the current process's and thread's pseudo-handles, wherever
// they stand among its handles, before it consumes anything, though WaitForSingleObject takes
// both. Linux alone: Wine 8 waits on them as WaitForSingleObject does.
TEST(Events, WaitForMultipleObjectsRefusesPseudoHandles) {
    if (onWindows)
        GTEST_SKIP() << "Wine waits on pseudo-handles among others; Windows refuses them";
    ScopedHandle ready(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    ASSERT_NE(ready.get(), nullptr);
    const HANDLE thread = GetCurrentThread();
    const HANDLE process = INVALID_HANDLE_VALUE; // what GetCurrentProcess() returns
    struct Case {
        const char* label;
        std::vector<HANDLE> handles;
    } cases[] = {
        {"the thread alone", {thread}},
        {"the process alone", {process}},
        {"the thread after a signalled event", {ready.get(), thread}},
        {"the process before a signalled event", {process, ready.get()}},
        {"both", {thread, process}},
    };
    for (const Case& c : cases) {
        for (const BOOL waitAll : {FALSE, TRUE}) {
            SetLastError(untouched);
            EXPECT_EQ(WaitForMultipleObjects(DWORD(c.handles.size()), c.handles.data(), waitAll, 0),
                      WAIT_FAILED)
                << c.label << (waitAll ? ", all of them" : "");
            EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.label;
            EXPECT_TRUE(isSignalled(ready.get())) << c.label << ": the event was consumed";
            SetEvent(ready.get()); // consumed by that look
        }
    }
    SetLastError(untouched);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_TIMEOUT);
    EXPECT_EQ(GetLastError(), untouched);
}

TEST(Events, ProcessPseudoHandleIsNeverSignalled) {
    // INVALID_HANDLE_VALUE is the current process, which cannot have ended while it waits.
    SetLastError(untouched);
    // The same value is what a failed CreateFileA returns. Passed to a wait it is no error, so
    // such a mistake shows as a timeout, or as an infinite wait that never ends, and not as
    // WAIT_FAILED.
    EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(GetLastError(), untouched);
}

// ---- waits released by another thread --------------------------------------------------------
// The other threads pause with Sleep: std::this_thread::sleep_for returns at once in the Windows
// build, whose 64-bit time_t timespec reaches a thread library built for a 32-bit one.

struct WakeCase {
    const char* label;
    BOOL manualReset;
    // Milliseconds, or INFINITE. In the last row it is shorter than setAfterMs, so the set comes
    // too late to count.
    DWORD timeout;
    int setAfterMs; // -1: nobody sets the event
    DWORD expected;
};

TEST(Events, WaitsEndWhenAnotherThreadSets) {
    const WakeCase cases[] = {
        {"manual, infinite wait", TRUE, INFINITE, 50, WAIT_OBJECT_0},
        {"auto, infinite wait", FALSE, INFINITE, 50, WAIT_OBJECT_0},
        {"auto, 10 s wait", FALSE, 10000, 50, WAIT_OBJECT_0},
        {"manual, 100 ms wait, never set", TRUE, 100, -1, WAIT_TIMEOUT},
        {"auto, set after the 100 ms wait", FALSE, 100, 400, WAIT_TIMEOUT},
    };
    for (const WakeCase& row : cases) {
        SCOPED_TRACE(row.label);
        ScopedHandle event(CreateEventA(nullptr, row.manualReset, FALSE, nullptr));
        std::thread setter;
        // Rows with -1 start no thread, which leaves setter not joinable; the join at the end of
        // the loop checks for that.
        if (row.setAfterMs >= 0) {
            setter = std::thread([&] {
                Sleep(DWORD(row.setAfterMs));
                SetEvent(event.get());
            });
        }
        // Read after the setter has started, so the setter's pause may begin a little earlier than
        // the measured time. The 20 ms allowed below the expected time absorb this as well.
        Clock::time_point start = Clock::now();
        EXPECT_EQ(WaitForSingleObject(event.get(), row.timeout), row.expected);
        long long elapsed = millisecondsSince(start);
        if (row.expected == WAIT_TIMEOUT) {
            // Timer ticks on Windows may end a wait a little before the exact moment.
            EXPECT_GE(elapsed, (long long)row.timeout - 20);
            // The upper bound is wide to allow for a busy machine: a 100 ms wait passes with
            // anything from 80 ms to just under 2100 ms.
            EXPECT_LT(elapsed, (long long)row.timeout + 2000);
        } else {
            // For a set after 50 ms the wait must last at least 30 ms, which shows that it really
            // blocked until the set and did not return early.
            EXPECT_GE(elapsed, row.setAfterMs - 20);
            EXPECT_LT(elapsed, row.setAfterMs + 2000);
        }
        // Joined before the event goes out of scope, because the setter still uses its handle. In
        // the last row it sets the event some 300 ms after the wait has given up.
        if (setter.joinable()) setter.join();
    }
}

// Keeps its thread alive until the event passed as argument is set, so the test decides when the
// thread ends.
unsigned __stdcall endOnceSet(void* go) {
    WaitForSingleObject(static_cast<HANDLE>(go), INFINITE);
    return 0;
}

// A wait holds what it waits on: closing the handle it was given, once the wait has begun, ends
// neither the wait nor the object, and what happens to the object afterwards still ends it.
TEST(Events, AWaitBegunBeforeItsHandleIsClosedGoesOn) {
    struct Case {
        const char* label;
        enum { NamedEventSetThroughAnotherHandle, TimedWait, ThreadThatEnds, SecondOfTwoSet } how;
        DWORD expected;
    } cases[] = {
        {"a named event, then set through another handle", Case::NamedEventSetThroughAnotherHandle,
         WAIT_OBJECT_0},
        {"an event nobody sets, in a timed wait", Case::TimedWait, WAIT_TIMEOUT},
        {"a thread, which then ends", Case::ThreadThatEnds, WAIT_OBJECT_0},
        {"the first of two events, then the second set", Case::SecondOfTwoSet, WAIT_OBJECT_0 + 1},
    };
    for (const Case& c : cases) {
        // Made for every case but waited on only by the thread case. Manual-reset, so it stays set
        // once it has been set.
        HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        HANDLE waited = nullptr;
        HANDLE other = nullptr; // what is set once the handle is closed
        switch (c.how) {
        case Case::NamedEventSetThroughAnotherHandle:
            // Two handles to one event, made by using the name twice. Closing waited leaves other
            // open, and setting the event through it must still reach the wait.
            waited = CreateEventA(nullptr, FALSE, FALSE, "mtimewait-test-closed-under-wait");
            other = CreateEventA(nullptr, FALSE, FALSE, "mtimewait-test-closed-under-wait");
            break;
        case Case::TimedWait:
            waited = CreateEventA(nullptr, FALSE, FALSE, nullptr);
            break;
        case Case::ThreadThatEnds:
            waited =
                reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, endOnceSet, go, 0, nullptr));
            // Setting go lets the thread end, and its end is what the wait on the closed thread
            // handle is waiting for.
            other = go;
            break;
        case Case::SecondOfTwoSet:
            waited = CreateEventA(nullptr, FALSE, FALSE, nullptr);
            other = CreateEventA(nullptr, FALSE, FALSE, nullptr);
            break;
        }
        ASSERT_NE(waited, nullptr) << c.label;
        // 0xDEAD is none of the results a wait can give here, so as long as it is still there the
        // wait has not returned.
        std::atomic<DWORD> result{0xDEADu};
        std::thread waiter([&] {
            // In the timed case other is null, but then the array is not used.
            const HANDLE both[] = {waited, other};
            // The timed wait lasts 300 ms so that it is still running when the result is checked
            // after about 120 ms. The 10 s of the others are only a limit, so a lost wake-up fails
            // the test and does not hang it.
            result = c.how == Case::SecondOfTwoSet ? WaitForMultipleObjects(2, both, FALSE, 10000)
                     : c.how == Case::TimedWait    ? WaitForSingleObject(waited, 300)
                                                   : WaitForSingleObject(waited, 10000);
        });
        Sleep(100); // the wait has begun
        EXPECT_TRUE(CloseHandle(waited)) << c.label;
        // Gives a wait wrongly ended by the close time to store its result before the check.
        Sleep(20);
        EXPECT_EQ(result.load(), 0xDEADu) << c.label << ": the close ended the wait";
        if (other) {
            EXPECT_TRUE(SetEvent(other)) << c.label;
        }
        // The waiter uses waited, other and result by reference, so it has to finish before the
        // round ends.
        waiter.join();
        EXPECT_EQ(result.load(), c.expected) << c.label;
        // In the thread case other is go itself, which is closed just below; closing it here too
        // would be a second close.
        if (other && other != go) CloseHandle(other);
        CloseHandle(go);
    }
}

TEST(Events, WaitForMultipleObjectsWakesOnTheOneSet) {
    ScopedHandle first(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    ScopedHandle second(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    std::thread setter([&] {
        Sleep(50);
        SetEvent(second.get());
    });
    const HANDLE handles[] = {first.get(), second.get()};
    // Only the event at index 1 is ever set, so the result must name that index even though the
    // wait started on both.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    setter.join();
    EXPECT_FALSE(isSignalled(second.get())) << "consumed by the wait";
}

struct WaiterCase {
    const char* label;
    BOOL manualReset;
    int released; // how many of the two waiters one SetEvent lets through
};

TEST(Events, OneSetReleasesWaiters) {
    const WaiterCase cases[] = {
        {"auto-reset releases one waiter", FALSE, 1},
        {"manual-reset releases every waiter", TRUE, 2},
    };
    for (const WaiterCase& row : cases) {
        SCOPED_TRACE(row.label);
        ScopedHandle event(CreateEventA(nullptr, row.manualReset, FALSE, nullptr));
        // Needs no atomics: each thread writes only its own element, and the elements are read
        // after both threads are joined.
        DWORD results[2] = {0, 0};
        std::thread waiters[2];
        for (int i = 0; i < 2; ++i) {
            // i is captured by value because the loop changes it while the thread may not have
            // started yet. The 1000 ms limit lets the waiter that is not released end by itself
            // with WAIT_TIMEOUT.
            waiters[i] =
                std::thread([&, i] { results[i] = WaitForSingleObject(event.get(), 1000); });
        }
        // Both threads should be blocked in their waits before the set; the manual-reset row would
        // pass for late ones too, but the point is to wake waiters.
        Sleep(100);
        EXPECT_TRUE(SetEvent(event.get()));
        for (std::thread& waiter : waiters) waiter.join();
        int released = 0;
        for (DWORD result : results) {
            // Rules out WAIT_FAILED, which would otherwise just count as a waiter not released.
            EXPECT_TRUE(result == WAIT_OBJECT_0 || result == WAIT_TIMEOUT) << result;
            released += result == WAIT_OBJECT_0;
        }
        EXPECT_EQ(released, row.released);
    }
}

// SetEvent on an auto-reset event with threads waiting hands it to one of them there and then:
// the event stays unsignalled, so neither the setter's own wait nor a ResetEvent right after can
// take it back. Each round releases exactly one of the waiters, until all have gone.
TEST(Events, AutoResetSetHandsTheEventToOneWaiter) {
    enum After { SettersWait, Reset };
    for (After after : {SettersWait, Reset}) {
        SCOPED_TRACE(after == SettersWait ? "the setter waits at once" : "reset at once");
        constexpr int waiterCount = 4;
        ScopedHandle event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
        // Atomic because several waiters may add to it while the test's thread is reading it.
        std::atomic<int> released{0};
        std::thread waiters[waiterCount];
        for (std::thread& waiter : waiters) {
            waiter = std::thread([&] {
                if (WaitForSingleObject(event.get(), 10000) == WAIT_OBJECT_0) ++released;
            });
        }
        Sleep(200); // for every waiter to be blocked in its wait
        for (int round = 1; round <= waiterCount; ++round) {
            ASSERT_TRUE(SetEvent(event.get())) << "round " << round;
            // If the set only marked the event and left the waiters to compete for it, this poll
            // could win the signal or the reset could wipe it out, and the round would release
            // nobody.
            if (after == SettersWait)
                EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT) << "round " << round;
            else
                EXPECT_TRUE(ResetEvent(event.get())) << "round " << round;
            // Bounded: a wake-up that was lost shows as a count that stops short.
            for (int tries = 0; released < round && tries < 500; ++tries) Sleep(10);
            EXPECT_EQ(released, round) << "round " << round;
        }
        for (std::thread& waiter : waiters) waiter.join();
        EXPECT_EQ(released, waiterCount);
        // As many sets as waiters, each used up by one of them, so no signal may be left over.
        EXPECT_FALSE(isSignalled(event.get()));
    }
}

// ---- Sleep ------------------------------------------------------------------------------------

TEST(Events, SleepWaitsAndKeepsLastError) {
    for (DWORD milliseconds : {0u, 1u, 100u}) {
        SCOPED_TRACE(milliseconds);
        SetLastError(untouched);
        Clock::time_point start = Clock::now();
        Sleep(milliseconds);
        // For 0 and 1 ms the bound is negative, so those rows test only the last error; for 100 ms
        // at least 80 must pass. There is no upper bound, since Sleep promises only a minimum.
        EXPECT_GE(millisecondsSince(start), (long long)milliseconds - 20);
        EXPECT_EQ(GetLastError(), untouched);
    }
}

} // namespace
