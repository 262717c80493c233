// File's name resolution and streams with the Linux layer's system calls and memory failing
// underneath: what a File resolves to, and the IOException's code, as the failing call reports.
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "files/file.h"
#include "runtime/exceptions.h"
#include "tests/support/current_dir.h"
#include "tests/support/injection_posix.h"

namespace {

using namespace testing_support::injection;

// Copies by the stored length, not up to the first null byte, so the result stays valid after the
// File is deleted.
std::string pathOf(const File& file) {
    return std::string(file.getPath()->getData(), size_t(file.getPath()->getLength()));
}

class InjectedFileFailures : public testing_support::CurrentDirTest {
  protected:
    // The tests build Files from relative names, which resolve against the current directory, so
    // enter() has to run for each test.
    void SetUp() override {
        enter();
        dir.write("ReadMe.txt", "kept");
    }
};

// The last component as stored when the search worked; the name as typed, made full, when it
// failed, with the search's code, which the watch reads to tell a missing name from a failed
// look.
TEST_F(InjectedFileFailures, ResolutionKeepsTheTypedNameWithTheFailingCallsCode) {
    struct Case {
        const char* label;
        SysFailure failure;
        // True only in the EINTR rows: an interrupted call must leave no trace, so they expect the
        // stored name and code 0. Other errors give the typed name and a nonzero code, as EIO from
        // fstatat gives README.TXT and 1117.
        bool asStored;
        DWORD code;
    } cases[] = {
        {"the search's stat interrupted", {Sys::fstatat, EINTR}, true, 0},
        {"the listing's open interrupted", {Sys::openat, EINTR}, true, 0},
        {"the listing's read interrupted", {Sys::getdents, EINTR}, true, 0},
        {"the search's stat fails", {Sys::fstatat, EIO}, false, 1117},
        {"the listing's open fails, no descriptor left", {Sys::openat, EMFILE}, false, 4},
        {"the listing's open fails, none in the system", {Sys::openat, ENFILE}, false, 4},
        {"the listing's read fails", {Sys::getdents, EIO}, false, 1117},
        {"the listing's read runs out of memory", {Sys::getdents, ENOMEM}, false, 8},
    };
    const std::string stored = base + "\\ReadMe.txt";
    // Differs from the stored name in case alone, so the path shows whether the search's result
    // was used.
    const std::string typed = base + "\\README.TXT";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The counters are shared with the injection layer and carry over between rows, so they
        // start again at zero before arming.
        sysUses = sysFailed = 0;
        sysArmed = &c.failure;
        File* file = new File("README.TXT");
        // Disarmed right after construction, so that the checks and the delete run on working
        // system calls.
        sysArmed = nullptr;
        // Without this a row could pass although the resolution never made the call meant to fail.
        EXPECT_GT(sysFailed, 0) << "nothing failed";
        EXPECT_EQ(pathOf(*file), c.asStored ? stored : typed);
        EXPECT_EQ(file->getResolveError(), c.code);
        delete file;
    }
}

TEST_F(InjectedFileFailures, MemoryRunningOutInTheLayerIsAResolveErrorOfEight) {
    // Each round moves the first failing allocation one further, until a round ends before
    // reaching it. If a resolution makes five counted allocations, rounds 1 to 5 must report the
    // error and round 6 must succeed and end the loop.
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE("from allocation " + std::to_string(nth));
        allocUses = 0;
        allocOnward = true;
        allocFailAt = nth;
        File* file = new File("README.TXT");
        // Switched off before the test builds its own strings, whose allocations should not fail.
        allocFailAt = 0;
        const bool reached = allocUses >= nth;
        const std::string path = pathOf(*file);
        const DWORD code = file->getResolveError();
        delete file;
        if (!reached) {
            EXPECT_EQ(code, 0u);
            EXPECT_EQ(path, base + "\\ReadMe.txt");
            break;
        }
        EXPECT_EQ(code, ERROR_NOT_ENOUGH_MEMORY);
        // Bounds a loop that has no end condition of its own.
        ASSERT_LT(nth, 100) << "the resolution never got through";
    }
}

// The code of the IOException `action` throws, or -1 when it throws none.
template <class Action> int32_t ioFailure(Action action) {
    try {
        action();
    } catch (IOException* e) {
        // The exception is thrown as a pointer and owned by the catcher, so the code is copied
        // before the delete.
        const int32_t code = e->code;
        delete e;
        return code;
    }
    return -1;
}

TEST_F(InjectedFileFailures, StreamCallsThrowTheFailingCallsCode) {
    enum Step { openReading, openWriting, reading, writing };
    struct Case {
        const char* label;
        Step step;
        SysFailure failure;
        int32_t code; // -1: no exception
    } cases[] = {
        {"open for reading, interrupted", openReading, {Sys::openat, EINTR}, -1},
        {"open for reading, no descriptor left", openReading, {Sys::openat, EMFILE, 1, 0}, 4},
        {"open for reading, an I/O error", openReading, {Sys::fstat, EIO}, 1117},
        {"open for writing, a read-only file system", openWriting, {Sys::openat, EROFS, 1, 0}, 19},
        {"open for writing, emptying interrupted", openWriting, {Sys::ftruncate, EINTR}, -1},
        {"open for writing, emptying fails", openWriting, {Sys::ftruncate, EIO}, 1117},
        {"read, interrupted", reading, {Sys::read, EINTR}, -1},
        {"read, an I/O error", reading, {Sys::read, EIO}, 1117},
        {"write, interrupted", writing, {Sys::write, EINTR}, -1},
        {"write, the disk full", writing, {Sys::write, ENOSPC}, 112},
        {"write, over quota", writing, {Sys::write, EDQUOT}, 112},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Written anew for each row, because opening for writing empties the file and a write
        // replaces its content.
        dir.write("ReadMe.txt", "kept");
        File* file = new File("ReadMe.txt");
        const bool opening = c.step == openReading || c.step == openWriting;
        // For a transfer the file is opened before anything is armed, so the failure can only meet
        // the read or write.
        if (!opening) {
            if (c.step == reading)
                file->openForReading();
            else
                file->openForWriting();
        }
        char buffer[8] = {};
        sysUses = sysFailed = 0;
        sysArmed = &c.failure;
        const int32_t code = ioFailure([&] {
            switch (c.step) {
            case openReading:
                file->openForReading();
                break;
            case openWriting:
                file->openForWriting();
                break;
            case reading:
                // Reached in full only when nothing is thrown: after an interruption the call must
                // still deliver all four bytes of "kept".
                EXPECT_EQ(file->read(buffer, 0, 4), 4);
                break;
            case writing:
                EXPECT_EQ(file->write("more", 0, 4), 4);
                break;
            }
        });
        sysArmed = nullptr;
        EXPECT_GT(sysFailed, 0) << "nothing failed";
        EXPECT_EQ(code, c.code);
        // A failed open empties nothing and leaves nothing to close; a failed transfer leaves
        // the file open.
        if (opening && code != -1) {
            EXPECT_EQ(dir.read("ReadMe.txt"), "kept");
        }
        // Runs for every row, so close() must also cope with a File whose open failed.
        file->close();
        delete file;
    }
}

} // namespace
