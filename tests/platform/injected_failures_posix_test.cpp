// The layer's calls with failures injected underneath them: memory that runs out at one
// allocation or from one on, and system calls that fail with a chosen errno, through replaced
// operator new and linker wraps of the system's calls (the test binary's link options). Each
// call either fails with Windows' code and changes nothing, or works and does all it does.
#include "platform/win32.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <new>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/current_dir.h"
#include "tests/support/injection_posix.h"
#include "tests/support/listing_fs_posix.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace testing_support::injection;

// Runs calls of the platform layer while one thing fails underneath them, and checks the reported
// code, that a failed call left its change unmade, and that no descriptor stays open. scenarios()
// supplies most of the calls, each with its preparation, a check for its change and an undo. Two
// of the tests run every scenario they use once unfailed, then again with a failure armed. Arming
// goes through shared variables, allocFailAt and allocOnward for memory and sysArmed for system
// calls, while allocUses, sysUses and sysFailed count what happened. The counts are reset before
// arming, and the parent process disarms right after the call.
constexpr DWORD untouched = 1234;

// The descriptors this process has open, counted through a listing that takes none of operator
// new's memory and makes none of the wrapped calls.
int openDescriptors() {
    // The count takes in the entries . and .. and the listing's own descriptor. They are there
    // each time, so a single count says little, but two counts differ only by what was opened or
    // closed in between.
    DIR* listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) return -1;
    int count = 0;
    while (readdir(listing) != nullptr) ++count;
    ::closedir(listing);
    return count;
}

// The table slot a handle value names: the layer's values are (generation << 20 | slot) << 2.
uint32_t slotOf(HANDLE handle) {
    // Shifting by 2 drops the low bits and the mask keeps the 20 bits of the slot. Generation 3
    // and slot 5 make 0xC00014; shifted that is 0x300005, and masked it is 5. The generation has
    // to go, because a slot used again may carry another one.
    return uint32_t(reinterpret_cast<uintptr_t>(handle) >> 2) & 0xFFFFFu;
}

// The slot the next handle will take: the table gives out the slot freed last first, so a handle
// made and closed again shows it. Made before anything is armed.
uint32_t nextSlot() {
    const HANDLE probe = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (probe == nullptr) return 0;
    CloseHandle(probe);
    // The handle is closed by now, but only the number in its value is read. A call that keeps a
    // handle holds on to this slot, so the next probe lands on another one and the comparison in
    // the tests shows it.
    return slotOf(probe);
}

bool exists(const std::string& path) {
    struct stat info;
    // lstat looks at the name itself, so a link whose target is gone still counts as there.
    return ::lstat(path.c_str(), &info) == 0;
}

// What a call reported: whether it failed, and last-error after it.
struct Reported {
    bool failed;
    DWORD error;
};

// One call of the layer with what it needs around it, run in the scenario's directory, entered
// as the current directory. `prepare` makes what the call needs, before anything is armed;
// `call` makes the call and releases what a success gave; `changed` tells whether the change
// the call makes when it works is there; `undo` takes it back for the next attempt.
struct Scenario {
    // Also the key by which the rows of the system call test find their scenario, through
    // scenarioNamed, so a label changed here has to be changed in those rows too.
    const char* label;
    std::function<void(const testing_support::TempDir&)> prepare;
    std::function<Reported(const testing_support::TempDir&)> call;
    std::function<bool(const testing_support::TempDir&)> changed;
    // Runs after failed attempts as well, so it must do no harm when there is nothing to take
    // back, as unlinking a missing file does none.
    std::function<void(const testing_support::TempDir&)> undo;
};

HANDLE openPath(const char* path, DWORD access, DWORD disposition) {
    return CreateFileA(path, access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// A file that can't be opened gives "(none)" and not an empty text, so the CREATE_ALWAYS scenario,
// which looks for an emptied file, does not take a missing one for it.
std::string contentsOf(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "(none)";
    char buffer[256];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(got));
    ::close(fd);
    return text;
}

// Joins the directory the layer reports with the one the system reports, so comparing two results
// also catches one of them moving without the other. A length of 0, or one that does not fit the
// buffer, leaves the layer's half empty.
std::string currentDirectory() {
    char buffer[4096];
    const DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
    char system[4096];
    const char* own = ::getcwd(system, sizeof system);
    return std::string(buffer, length < sizeof buffer ? length : 0) + " | " + (own ? own : "");
}

// Reads last-error at once, so it has to come before any cleanup that could change it; the callers
// close their handles only afterwards. The argument is evaluated before the body runs, so the
// tested call may stand inside the argument, as in statOf.
Reported reportOf(bool failed) {
    return {failed, GetLastError()};
}

Reported searchFor(const char* name) {
    WIN32_FIND_DATAA data;
    const HANDLE search = FindFirstFileA(name, &data);
    const Reported reported = reportOf(search == INVALID_HANDLE_VALUE);
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
    return reported;
}

// The failure is read from last-error and not from errno, so the rows for stat can name the same
// codes as those for FindFirstFileA, such as 1117 for EIO.
Reported statOf(const char* name) {
    struct stat info;
    return reportOf(posixStat(name, &info) != 0);
}

// Only a return of 0 counts as failure; the path itself is not checked here.
Reported fullPathOf(const char* name) {
    char buffer[4096];
    char* filePart = nullptr;
    return reportOf(GetFullPathNameA(name, sizeof buffer, buffer, &filePart) == 0);
}

// The thread scenario looks for this value as the exit code, which shows that the function ran and
// that its result reached the handle.
unsigned __stdcall endsWithSeven(void*) {
    return 7;
}

BOOL WINAPI takesEvent(DWORD) {
    return TRUE;
}

// Made before any call is armed: the calls below allocate nothing of their own.
const std::string longName = "a\\..\\" + std::string(1500, 'n') + ".txt";

// What the watch and the run sequence ask of the layer, and the calls the runtime's streams and
// the tests' own fixtures make.
std::vector<Scenario> scenarios() {
    using testing_support::TempDir;
    auto nothing = [](const TempDir&) {};
    // For calls that leave nothing to look for: the answer is false before and after, so it agrees
    // with changedOnSuccess when the call works and passes the check when it fails.
    auto noChange = [](const TempDir&) { return false; };
    auto makeFile = [](const TempDir& dir) { dir.write("file.txt", "kept"); };
    return {
        {"GetFullPathNameA, a short relative name", nothing,
         [](const TempDir&) { return fullPathOf("sub\\..\\file.txt"); }, noChange, nothing},
        {"GetFullPathNameA, a name too long for the stack", nothing,
         [](const TempDir&) { return fullPathOf(longName.c_str()); }, noChange, nothing},
        {"FindFirstFileA, an existing name as typed", makeFile,
         [](const TempDir&) { return searchFor("file.txt"); }, noChange, nothing},
        {"FindFirstFileA, a full path just made", makeFile,
         [](const TempDir&) {
             // The path is made within the same attempt, so an armed failure may strike here or in
             // the search. Either way it is reported as the scenario's failure, with last-error
             // from the call that failed.
             char full[4096];
             if (GetFullPathNameA("file.txt", sizeof full, full, nullptr) == 0)
                 return reportOf(true);
             return searchFor(full);
         },
         noChange, nothing},
        {"FindFirstFileA, a name in another letter case", makeFile,
         [](const TempDir&) { return searchFor("FILE.TXT"); }, noChange, nothing},
        {"FindFirstFileA, a pattern", makeFile, [](const TempDir&) { return searchFor("*.txt"); },
         noChange, nothing},
        {"FindFirstFileA and FindNextFileA to the end", makeFile,
         [](const TempDir&) {
             WIN32_FIND_DATAA data;
             const HANDLE search = FindFirstFileA("*", &data);
             if (search == INVALID_HANDLE_VALUE) return reportOf(true);
             while (FindNextFileA(search, &data)) {
             }
             // The loop stops at the end of the list and on a failure alike, and only last-error
             // tells them apart. It is read before FindClose, which could change it.
             const Reported reported = reportOf(GetLastError() != ERROR_NO_MORE_FILES);
             FindClose(search);
             return reported;
         },
         noChange, nothing},
        {"stat, an existing name", makeFile, [](const TempDir&) { return statOf("file.txt"); },
         noChange, nothing},
        {"stat, a name in another letter case below a folder",
         [](const TempDir& dir) { dir.write("Dir/File.txt", "kept"); },
         [](const TempDir&) { return statOf("dir\\FILE.TXT"); }, noChange, nothing},
        {"CreateFileA, CREATE_NEW", nothing,
         [](const TempDir&) {
             const HANDLE file = openPath("new.txt", GENERIC_WRITE, CREATE_NEW);
             const Reported reported = reportOf(file == INVALID_HANDLE_VALUE);
             if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
             return reported;
         },
         [](const TempDir& dir) { return exists(dir.at("new.txt")); },
         [](const TempDir& dir) { ::unlink(dir.at("new.txt").c_str()); }},
        {"CreateFileA, CREATE_NEW where no unnamed file can be made", nothing,
         [](const TempDir&) {
             // Switched on around the open alone, so that the preparation, the check and the undo
             // work with the system as it is.
             lacking.unnamedFiles = true;
             const HANDLE file = openPath("new.txt", GENERIC_WRITE, CREATE_NEW);
             lacking.unnamedFiles = false;
             const Reported reported = reportOf(file == INVALID_HANDLE_VALUE);
             if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
             return reported;
         },
         // The file, or anything left under a temporary name.
         [](const TempDir& dir) {
             // A file left under the temporary prefix counts as a change, so a failed open that
             // forgets its helper file is caught even though new.txt is absent. The prefix is
             // compared over its 11 characters. If the directory can't be listed, the loop body
             // never runs and the answer is false.
             DIR* listing = ::opendir(dir.path().c_str());
             bool any = false;
             while (const dirent* entry = listing ? readdir(listing) : nullptr)
                 any = any || std::strcmp(entry->d_name, "new.txt") == 0 ||
                       std::strncmp(entry->d_name, ".mtimewait-", 11) == 0;
             if (listing) ::closedir(listing);
             return any;
         },
         [](const TempDir& dir) { ::unlink(dir.at("new.txt").c_str()); }},
        {"CreateFileA, CREATE_ALWAYS over an existing file", makeFile,
         [](const TempDir&) {
             const HANDLE file = openPath("file.txt", GENERIC_WRITE, CREATE_ALWAYS);
             const Reported reported = reportOf(file == INVALID_HANDLE_VALUE);
             if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
             return reported;
         },
         [](const TempDir& dir) { return contentsOf(dir.at("file.txt")).empty(); },
         [](const TempDir& dir) { dir.write("file.txt", "kept"); }},
        {"CreateFileA and ReadFile", makeFile,
         [](const TempDir&) {
             const HANDLE file = openPath("file.txt", GENERIC_READ, OPEN_EXISTING);
             if (file == INVALID_HANDLE_VALUE) return reportOf(true);
             char buffer[16];
             DWORD got = 0;
             const BOOL read = ReadFile(file, buffer, sizeof buffer, &got, nullptr);
             // makeFile wrote "kept", which is 4 bytes, so a read that succeeds with fewer bytes
             // counts as failed too.
             const Reported reported = reportOf(!read || got != 4);
             CloseHandle(file);
             return reported;
         },
         noChange, nothing},
        {"CreateFileA and WriteFile", makeFile,
         [](const TempDir&) {
             const HANDLE file = openPath("file.txt", GENERIC_WRITE, OPEN_EXISTING);
             if (file == INVALID_HANDLE_VALUE) return reportOf(true);
             DWORD put = 0;
             // "more" is as long as "kept", so a full write from the start of the file leaves
             // exactly "more"; a shorter text would leave the old tail behind it.
             const BOOL written = WriteFile(file, "more", 4, &put, nullptr);
             const Reported reported = reportOf(!written || put != 4);
             CloseHandle(file);
             return reported;
         },
         [](const TempDir& dir) { return contentsOf(dir.at("file.txt")) == "more"; },
         [](const TempDir& dir) { dir.write("file.txt", "kept"); }},
        {"SetCurrentDirectoryA, a folder in another letter case",
         [](const TempDir& dir) { dir.makeDirectory("Sub"); },
         [](const TempDir&) { return reportOf(!SetCurrentDirectoryA("SUB")); },
         [](const TempDir& dir) {
             // Asks the system and not the layer, and compares with "Sub" as it was made, so the
             // typed "SUB" has to have led to the real folder and its real spelling.
             char own[4096];
             return ::getcwd(own, sizeof own) != nullptr && dir.at("Sub") == own;
         },
         [](const TempDir& dir) { SetCurrentDirectoryA(dir.path().c_str()); }},
        {"CreateEventA, unnamed, SetEvent and a wait", nothing,
         [](const TempDir&) {
             const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
             if (event == nullptr) return reportOf(true);
             // A wait of 0 milliseconds only polls, so an event that SetEvent failed to set gives
             // a failure here and no hang.
             const bool set = SetEvent(event) && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
             const Reported reported = reportOf(!set);
             CloseHandle(event);
             return reported;
         },
         noChange, nothing},
        {"CreateEventA, named", nothing,
         [](const TempDir&) {
             const HANDLE event = CreateEventA(nullptr, FALSE, TRUE, "injected");
             if (event == nullptr) return reportOf(true);
             // Success here also means that the name was new. An object of that name left by an
             // earlier attempt would give ERROR_ALREADY_EXISTS, and the scenario would report a
             // failure.
             const Reported reported = reportOf(GetLastError() != ERROR_SUCCESS);
             CloseHandle(event);
             return reported;
         },
         noChange, nothing},
        {"_beginthreadex, ResumeThread and a wait", nothing,
         [](const TempDir&) {
             unsigned id = 0;
             const HANDLE thread = reinterpret_cast<HANDLE>(
                 _beginthreadex(nullptr, 0, endsWithSeven, nullptr, CREATE_SUSPENDED, &id));
             if (thread == nullptr) return reportOf(true);
             // ResumeThread returns the suspend count from before the call, which is 1 for a
             // thread begun suspended and resumed once.
             if (ResumeThread(thread) != 1) return reportOf(true);
             DWORD code = 0;
             const bool ended = WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0 &&
                                GetExitCodeThread(thread, &code) && code == 7;
             const Reported reported = reportOf(!ended);
             CloseHandle(thread);
             return reported;
         },
         noChange, nothing},
        {"SetConsoleCtrlHandler, added and removed", nothing,
         [](const TempDir&) {
             if (!SetConsoleCtrlHandler(takesEvent, TRUE)) return reportOf(true);
             // Taken off again in the same attempt, so the next attempt starts with the same list
             // of handlers. No scenario raises a console event; the handler is only registered.
             return reportOf(!SetConsoleCtrlHandler(takesEvent, FALSE));
         },
         noChange, nothing},
        {"GetCurrentDirectoryA", nothing,
         [](const TempDir&) {
             char buffer[4096];
             return reportOf(GetCurrentDirectoryA(sizeof buffer, buffer) == 0);
         },
         noChange, nothing},
        {"Sleep, interrupted or not", nothing,
         [](const TempDir&) {
             Sleep(1);
             Sleep(0);
             // Sleep returns nothing that could tell of a failure, so this scenario can only show
             // that both calls come back, also when the system's sleep is interrupted.
             return reportOf(false);
         },
         noChange, nothing},
        {"WaitForMultipleObjects, two events, one set", nothing,
         [](const TempDir&) {
             HANDLE events[2] = {CreateEventA(nullptr, TRUE, FALSE, nullptr), nullptr};
             if (events[0] == nullptr) return reportOf(true);
             events[1] = CreateEventA(nullptr, FALSE, TRUE, nullptr);
             Reported reported = reportOf(events[1] == nullptr);
             if (events[1] != nullptr) {
                 // events[1] resets itself and starts out set, so the first wait must name index
                 // 1, that is WAIT_OBJECT_0 + 1, and use the event up. The second wait then has to
                 // time out; an event still set would mean that the wait did not take it.
                 reported =
                     reportOf(WaitForMultipleObjects(2, events, FALSE, 0) != WAIT_OBJECT_0 + 1 ||
                              WaitForSingleObject(events[1], 0) != WAIT_TIMEOUT);
                 // Closed before events[0] on purpose of the slot check: events[0] took the slot
                 // the probe had shown, and the slot freed last is given out first. Closed the
                 // other way round, nextSlot would find the slot of events[1] and report a leak
                 // that isn't there.
                 CloseHandle(events[1]);
             }
             CloseHandle(events[0]);
             return reported;
         },
         noChange, nothing},
        {"a critical section entered twice", nothing,
         [](const TempDir&) {
             CRITICAL_SECTION section;
             InitializeCriticalSection(&section);
             EnterCriticalSection(&section);
             // The same thread may enter again without blocking, and each entry needs a leave of
             // its own. A lock that did not allow this would hang here.
             EnterCriticalSection(&section);
             LeaveCriticalSection(&section);
             LeaveCriticalSection(&section);
             DeleteCriticalSection(&section);
             return reportOf(false);
         },
         noChange, nothing},
        {"GetDC, the font's face and metrics, ReleaseDC", nothing,
         [](const TempDir&) {
             const HDC dc = GetDC(GetDesktopWindow());
             if (dc == nullptr) return reportOf(true);
             const HGDIOBJ previous = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
             char face[64];
             TEXTMETRICA metrics;
             // The chain stops at the first call that fails, so last-error still belongs to that
             // call when it is reported. A null from SelectObject counts as a failure of the read.
             const bool read = previous != nullptr && GetTextFaceA(dc, sizeof face, face) > 0 &&
                               GetTextMetricsA(dc, &metrics);
             const Reported reported = reportOf(!read);
             ReleaseDC(GetDesktopWindow(), dc);
             return reported;
         },
         noChange, nothing},
    };
}

// Makes the temporary directory the current one, because the scenarios name their files relative
// to it. The previous directory is asked of the system, and TearDown puts it back so that later
// tests do not start in the temporary one.
class InjectedFailures : public testing_support::TempDirTest {
  protected:
    void SetUp() override {
        char own[4096];
        ASSERT_NE(::getcwd(own, sizeof own), nullptr);
        saved = own;
        ASSERT_TRUE(SetCurrentDirectoryA(dir.path().c_str()));
    }
    void TearDown() override { SetCurrentDirectoryA(saved.c_str()); }
    std::string saved;
};

// Each allocation of each call made to fail in turn, alone and with all after it: the call fails
// with 8 and changes nothing, or absorbs the failure and does all it does.
TEST_F(InjectedFailures, MemoryRunningOutFailsTheCallWithEightAndChangesNothing) {
    for (const Scenario& scenario : scenarios()) {
        SCOPED_TRACE(scenario.label);
        // The scenarios share one directory, and what a preparation made stays there for those
        // that follow; undo takes back only the change of the call itself.
        scenario.prepare(dir);
        // Once without failures, so that what a first use makes for good is made.
        ASSERT_FALSE(scenario.call(dir).failed);
        // Recorded from the unfailed run and not presumed, since many scenarios change nothing
        // even when they work.
        const bool changedOnSuccess = scenario.changed(dir);
        scenario.undo(dir);
        const std::string directoryBefore = currentDirectory();
        for (bool onward : {false, true}) {
            // With a call that makes 3 allocations, nth 1 to 3 each strike one of them. At nth 4
            // allocUses ends at 3, so nothing was struck, and that last run is an ordinary success
            // which ends the loop.
            for (int nth = 1;; ++nth) {
                SCOPED_TRACE((onward ? "from allocation " : "at allocation ") +
                             std::to_string(nth));
                const int descriptors = openDescriptors();
                const uint32_t slot = nextSlot();
                // A failed call that forgot to set last-error would show this value and not 8.
                SetLastError(untouched);
                allocUses = 0;
                allocOnward = onward;
                allocFailAt = nth;
                const Reported reported = scenario.call(dir);
                // Disarmed before the checks, because building paths and messages allocates too
                // and would otherwise fail in place of the call.
                allocFailAt = 0;
                const bool reached = allocUses >= nth;
                const bool changed = scenario.changed(dir);
                if (reported.failed) {
                    // A call that fails without having met the armed allocation failed for some
                    // other reason, which the expected code alone might not show.
                    EXPECT_TRUE(reached) << "failed with " << reported.error;
                    EXPECT_EQ(reported.error, ERROR_NOT_ENOUGH_MEMORY);
                    EXPECT_FALSE(changed) << "a failed call made its change";
                    EXPECT_EQ(currentDirectory(), directoryBefore);
                } else {
                    // Reached here also when the allocation did fail but the call got by without
                    // it; it then has to have made its whole change, not a part of it.
                    EXPECT_EQ(changed, changedOnSuccess) << "a call that worked";
                }
                EXPECT_EQ(openDescriptors(), descriptors) << "descriptors left open";
                EXPECT_EQ(nextSlot(), slot) << "a handle's slot left taken";
                // Done before leaving the loop, so that the second pass, with allocations failing
                // from one on, starts from the prepared state again.
                scenario.undo(dir);
                if (!reached) break; // the call needs fewer allocations than that
                // Bounds the loop in case a call allocates more with each attempt and never gets
                // past the armed one.
                ASSERT_LT(nth, 400) << "the call never got through";
            }
        }
    }
}

// A listed match of 256 bytes or more takes memory of its own, which a FUSE file system can list
// (local ones hold no such name): running out there fails the call with 8, and leaves no
// descriptor open, the listed directory's included.
TEST_F(InjectedFailures, MemoryRunningOutForALongListedMatchLeavesNothingOpen) {
    dir.makeDirectory("mount");
    testing_support::ListingFs fs(dir.at("mount"), {std::string(300, 'L')}, 3000000000);
    // Where the file system can't be mounted the test is skipped, not failed; an error after
    // mounting is a failure.
    if (!fs.unavailable().empty()) GTEST_SKIP() << fs.unavailable();
    ASSERT_EQ(fs.failed(), "");
    // Typed in small letters while the file system lists capitals, so only a comparison that
    // ignores letter case can match the two.
    const std::string typed = "mount\\" + std::string(300, 'l');
    struct Case {
        const char* label;
        Reported (*call)(const char*);
    } cases[] = {{"FindFirstFileA", searchFor}, {"stat", statOf}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The answer without a failure is the measure, whether it is a success or not; the test
        // does not presume that a name this long is accepted. Only an answer that differs from it
        // has to be the failure with 8.
        const Reported unarmed = c.call(typed.c_str());
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE("at allocation " + std::to_string(nth));
            const int descriptors = openDescriptors();
            SetLastError(untouched);
            allocUses = 0;
            allocOnward = false;
            allocFailAt = nth;
            const Reported reported = c.call(typed.c_str());
            allocFailAt = 0;
            const bool reached = allocUses >= nth;
            // Unless it absorbs the failure, the call fails with 8.
            if (reached && (reported.failed != unarmed.failed || reported.error != unarmed.error)) {
                EXPECT_TRUE(reported.failed);
                EXPECT_EQ(reported.error, ERROR_NOT_ENOUGH_MEMORY);
            }
            EXPECT_EQ(openDescriptors(), descriptors) << "descriptors left open";
            if (!reached) break;
            ASSERT_LT(nth, 400) << "the call never got through";
        }
    }
}

// Returns a reference into the given list, so the list has to outlive its use. A label that
// matches nothing throws, which fails the test and keeps a mistyped row from being passed over.
const Scenario& scenarioNamed(const std::vector<Scenario>& all, const std::string& label) {
    for (const Scenario& scenario : all)
        if (label == scenario.label) return scenario;
    throw std::runtime_error("no scenario " + label);
}

// A system call under a layer call failing as the system may make it fail: the call fails with
// the code Windows gives for that and changes nothing, or, where the call has another way or
// the failure is a signal's interruption, which no Windows call knows, it works.
TEST_F(InjectedFailures, SystemCallsFailingGiveWindowsCodesAndChangeNothing) {
    // Marks the rows in which the call has to succeed despite the failure. Code 0 is free for
    // this, since no row expects a failure that reports 0.
    constexpr DWORD works = ERROR_SUCCESS;
    struct Row {
        const char* scenario;
        // The third value is the use at which the failure begins: {Sys::fstatat, EIO, 2} lets the
        // first fstatat through and fails the second. Rows that leave it out take the default of
        // SysFailure.
        SysFailure failure;
        // The numbers are last-error values. The table holds EMFILE and ENFILE both to 4, ENOMEM
        // to 8, EACCES to 5, EIO to 1117, EROFS to 19 and ENOSPC to 112, and EAGAIN from thread
        // creation to 8 like ENOMEM. The ENOSPC from linkat is the exception: the open has another
        // way to make its file, so it works.
        DWORD code;
    } rows[] = {
        {"FindFirstFileA, an existing name as typed", {Sys::fstatat, EINTR}, works},
        {"FindFirstFileA, an existing name as typed", {Sys::fstatat, EIO}, 1117},
        {"FindFirstFileA, an existing name as typed", {Sys::fstatat, ENOMEM}, 8},
        {"FindFirstFileA, an existing name as typed", {Sys::fstatat, EACCES}, 5},
        {"FindFirstFileA, a full path just made", {Sys::fstatat, EINTR}, works},
        {"FindFirstFileA, a full path just made", {Sys::fstatat, EIO}, 1117},
        {"FindFirstFileA, a name in another letter case", {Sys::openat, EINTR}, works},
        {"FindFirstFileA, a name in another letter case", {Sys::openat, EMFILE}, 4},
        {"FindFirstFileA, a name in another letter case", {Sys::openat, ENFILE}, 4},
        {"FindFirstFileA, a name in another letter case", {Sys::openat, ENOMEM}, 8},
        {"FindFirstFileA, a name in another letter case", {Sys::getdents, EINTR}, works},
        {"FindFirstFileA, a name in another letter case", {Sys::getdents, EIO}, 1117},
        {"FindFirstFileA, a pattern", {Sys::openat, EINTR}, works},
        {"FindFirstFileA, a pattern", {Sys::openat, EMFILE}, 4},
        {"FindFirstFileA, a pattern", {Sys::openat, ENFILE}, 4},
        {"FindFirstFileA, a pattern", {Sys::openat, EACCES}, 5},
        {"FindFirstFileA, a pattern", {Sys::getdents, EIO}, 1117},
        {"FindFirstFileA, a pattern", {Sys::getdents, ENOMEM}, 8},
        {"FindFirstFileA, a pattern", {Sys::fstatat, EINTR}, works},
        {"FindFirstFileA, a pattern", {Sys::fstatat, EIO}, 1117},
        {"FindFirstFileA and FindNextFileA to the end", {Sys::fstatat, EIO, 2}, 1117},
        {"FindFirstFileA and FindNextFileA to the end", {Sys::fstatat, EINTR, 2}, works},
        {"stat, an existing name", {Sys::fstatat, EINTR}, works},
        {"stat, an existing name", {Sys::fstatat, EIO}, 1117},
        {"stat, an existing name", {Sys::fstatat, ENOMEM}, 8},
        {"stat, an existing name", {Sys::fstatat, EACCES}, 5},
        {"stat, a name in another letter case below a folder", {Sys::openat, EINTR}, works},
        {"stat, a name in another letter case below a folder", {Sys::openat, EMFILE}, 4},
        {"stat, a name in another letter case below a folder", {Sys::getdents, EIO}, 1117},
        {"CreateFileA, CREATE_NEW", {Sys::openat, EINTR}, works},
        {"CreateFileA, CREATE_NEW", {Sys::openat, ENOSPC, 1, 0}, 112},
        {"CreateFileA, CREATE_NEW", {Sys::openat, EROFS, 1, 0}, 19},
        {"CreateFileA, CREATE_NEW", {Sys::openat, EACCES, 1, 0}, 5},
        {"CreateFileA, CREATE_NEW", {Sys::openat, EMFILE, 1, 0}, 4},
        {"CreateFileA, CREATE_NEW", {Sys::openat, ENFILE, 1, 0}, 4},
        {"CreateFileA, CREATE_NEW", {Sys::openat, EINTR, 2, 3}, works},
        {"CreateFileA, CREATE_NEW", {Sys::linkat, ENOSPC}, works},
        {"CreateFileA, CREATE_NEW", {Sys::linkat, EINTR}, works},
        {"CreateFileA, CREATE_NEW", {Sys::fstat, EIO}, 1117},
        {"CreateFileA, CREATE_NEW where no unnamed file can be made", {Sys::openat, EMFILE, 1}, 4},
        {"CreateFileA, CREATE_NEW where no unnamed file can be made",
         {Sys::openat, EMFILE, 3, 0},
         4},
        {"CreateFileA, CREATE_NEW where no unnamed file can be made",
         {Sys::openat, EINTR, 1, 3},
         works},
        {"CreateFileA, CREATE_NEW where no unnamed file can be made", {Sys::fstat, EIO}, 1117},
        {"CreateFileA, CREATE_NEW", {Sys::fstat, ENOMEM}, 8},
        {"CreateFileA, CREATE_ALWAYS over an existing file", {Sys::ftruncate, EINTR}, works},
        {"CreateFileA, CREATE_ALWAYS over an existing file", {Sys::ftruncate, EIO}, 1117},
        {"CreateFileA, CREATE_ALWAYS over an existing file", {Sys::openat, EMFILE, 1, 0}, 4},
        {"CreateFileA, CREATE_ALWAYS over an existing file", {Sys::openat, EINTR, 1, 3}, works},
        {"CreateFileA and ReadFile", {Sys::openat, EINTR, 2}, works},
        {"CreateFileA and ReadFile", {Sys::openat, EMFILE, 2}, 4},
        {"CreateFileA and ReadFile", {Sys::fstat, EINTR}, works},
        {"CreateFileA and ReadFile", {Sys::fstat, EIO}, 1117},
        {"CreateFileA and ReadFile", {Sys::read, EINTR}, works},
        {"CreateFileA and ReadFile", {Sys::read, EIO}, 1117},
        {"CreateFileA and WriteFile", {Sys::write, EINTR}, works},
        {"CreateFileA and WriteFile", {Sys::write, ENOSPC}, 112},
        {"CreateFileA and WriteFile", {Sys::write, EIO}, 1117},
        {"SetCurrentDirectoryA, a folder in another letter case",
         {Sys::openat, EINTR, 1, 3},
         works},
        {"SetCurrentDirectoryA, a folder in another letter case", {Sys::openat, EMFILE}, 4},
        {"SetCurrentDirectoryA, a folder in another letter case", {Sys::getdents, EIO}, 1117},
        {"SetCurrentDirectoryA, a folder in another letter case", {Sys::fchdir, EACCES}, 5},
        {"SetCurrentDirectoryA, a folder in another letter case", {Sys::fchdir, EIO}, 1117},
        {"_beginthreadex, ResumeThread and a wait", {Sys::pthreadCreate, EAGAIN}, 8},
        {"_beginthreadex, ResumeThread and a wait", {Sys::pthreadCreate, ENOMEM}, 8},
        {"Sleep, interrupted or not", {Sys::nanosleep, EINTR, 1, 3}, works},
        {"CreateFileA, CREATE_NEW", {Sys::fstat, EINTR}, works},
        {"CreateFileA, CREATE_NEW", {Sys::openat, EACCES, 1, 0}, 5},
        {"FindFirstFileA, an existing name as typed", {Sys::fstatat, EINTR, 1, 3}, works},
        {"stat, a name in another letter case below a folder", {Sys::fstatat, EINTR, 1, 3}, works},
    };
    // Kept for the whole loop, because scenarioNamed hands out references into it.
    const std::vector<Scenario> all = scenarios();
    for (const Row& row : rows) {
        const Scenario& scenario = scenarioNamed(all, row.scenario);
        SCOPED_TRACE(std::string(row.scenario) + ", " + sysNames[int(row.failure.call)] +
                     " from use " + std::to_string(row.failure.nth) + ": " +
                     std::strerror(row.failure.error));
        scenario.prepare(dir);
        ASSERT_FALSE(scenario.call(dir).failed);
        const bool changedOnSuccess = scenario.changed(dir);
        scenario.undo(dir);
        const std::string directoryBefore = currentDirectory();
        const int descriptors = openDescriptors();
        // Taken before arming, since the probe makes an event and looks at the layer in its
        // ordinary state.
        const uint32_t slot = nextSlot();
        SetLastError(untouched);
        sysUses = sysFailed = 0;
        // Only a pointer to the row's failure is stored, so the row has to stay alive until
        // sysArmed is null again.
        sysArmed = &row.failure;
        const Reported reported = scenario.call(dir);
        sysArmed = nullptr;
        // Without this a row could pass because the layer never makes that system call, and would
        // then prove nothing.
        EXPECT_GT(sysFailed, 0) << "the call never made the failing call";
        const bool changed = scenario.changed(dir);
        // For CREATE_ALWAYS, an EINTR from ftruncate must still leave file.txt empty, so changed
        // is true as in the unfailed run. An EIO must give 1117 with the file still holding
        // "kept", so changed is false.
        if (row.code == works) {
            EXPECT_FALSE(reported.failed) << "failed with " << reported.error;
            EXPECT_EQ(changed, changedOnSuccess);
        } else {
            EXPECT_TRUE(reported.failed);
            EXPECT_EQ(reported.error, row.code);
            EXPECT_FALSE(changed) << "a failed call made its change";
            EXPECT_EQ(currentDirectory(), directoryBefore);
        }
        EXPECT_EQ(openDescriptors(), descriptors) << "descriptors left open";
        EXPECT_EQ(nextSlot(), slot) << "a handle's slot left taken";
        scenario.undo(dir);
    }
}

// An open that made its file and then fails takes the file away only while its name still names
// that file: another program that has put a file of its own there meanwhile keeps it. A look at
// the open file fails at each point of the open in turn, and the other program renames its file
// over the name at that moment, once the open's file is there.
std::string madeName, othersFile;
// Kept outside the test, like the two names, because the function below is handed over as a plain
// function and takes no arguments. The test sets all three before arming.
bool renamedOver = false;

// Runs at the moment the armed fstat fails. It does nothing if it has already renamed, or if the
// open's file does not have its name yet. Otherwise rename replaces the file at that name in one
// step, so the name then leads to the other program's file while the open still holds its own.
void othersFileTakesTheName() {
    struct stat info;
    if (renamedOver || ::lstat(madeName.c_str(), &info) != 0) return;
    renamedOver = ::rename(othersFile.c_str(), madeName.c_str()) == 0;
}

TEST_F(InjectedFailures, AFailedOpenRemovesOnlyTheFileItMade) {
    madeName = dir.at("made.txt");
    othersFile = dir.at("other.txt");
    int renames = 0;
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE("fstat " + std::to_string(nth));
        ::unlink(madeName.c_str());
        // Written anew each round, because a successful rename in the round before moved it away.
        dir.write("other.txt", "another program's");
        renamedOver = false;
        // Fails one fstat only, the one numbered nth, so any look the open takes afterwards, such
        // as one to find out whose file the name leads to, gets a true answer.
        const SysFailure failure{Sys::fstat, EIO, nth, 1, othersFileTakesTheName};
        SetLastError(untouched);
        sysUses = sysFailed = 0;
        sysArmed = &failure;
        const HANDLE file = openPath("made.txt", GENERIC_WRITE, CREATE_NEW);
        sysArmed = nullptr;
        // Not called for a failed open, so the last-error checked further down is still the open's
        // own.
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        if (sysFailed == 0) break; // the open looks fewer times than that
        ASSERT_LT(nth, 50) << "the open never got through";
        // The look failed before the file had its name, so there was nothing to rename over and
        // this round has nothing to check.
        if (!renamedOver) continue;
        ++renames;
        EXPECT_EQ(file, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_DEVICE));
        // Had the open cleaned up by name alone, the other program's file would be gone and this
        // would read "(none)".
        EXPECT_EQ(contentsOf(madeName), "another program's");
    }
    // If every round were passed over above, the test would have checked nothing, so at least one
    // rename must have happened.
    EXPECT_GT(renames, 0) << "no look failed once the open's file had its name";
}

} // namespace

namespace {

// Windows' InitializeCriticalSection cannot fail: where the system has no memory or resources
// for its mutex, the process ends quietly with 8. In a child, whose standard error is kept in a
// file.
TEST(InjectedFailuresEnd, ACriticalSectionWithoutAMutexEndsTheProcessWithEight) {
    // mkstemp writes the real name over the X characters, so this has to be an array that can be
    // changed; the same array later serves to unlink the file.
    char errors[] = "/tmp/section-errors-XXXXXX";
    const int kept = mkstemp(errors);
    ASSERT_GE(kept, 0);
    for (int error : {ENOMEM, EAGAIN}) {
        SCOPED_TRACE(std::strerror(error));
        // The file serves both rounds, so it is emptied first, or output from the first child
        // would be counted against the second.
        ASSERT_EQ(ftruncate(kept, 0), 0);
        // Text still buffered would be copied into the child and could be written twice.
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            dup2(kept, 2);
            // Armed in the child only. After the fork it has its own copy of the variables, so the
            // parent stays unarmed and has nothing to put back.
            const SysFailure failure{Sys::pthreadMutexInit, error};
            sysUses = sysFailed = 0;
            sysArmed = &failure;
            CRITICAL_SECTION section;
            InitializeCriticalSection(&section);
            // Reached only if InitializeCriticalSection returned, and 100 can't be mistaken for
            // the expected 8. _exit leaves at once, so the child does not run the parent's exit
            // handlers or go on with the tests.
            _exit(100);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child killed by a signal, as by abort, does not pass: it has to have exited by itself,
        // and with 8.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 8) << "status " << status;
        struct stat info;
        ASSERT_EQ(fstat(kept, &info), 0);
        // The child's standard error went to this file, so any size above 0 means that the end was
        // not quiet.
        EXPECT_EQ(info.st_size, 0) << "printed something";
    }
    ::close(kept);
    unlink(errors);
}

} // namespace
