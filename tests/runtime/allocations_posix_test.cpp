// What blocks the runtime asks for, what they ask of the heap, and what it asks of critical
// sections, seen through linker wraps of allocBlock, malloc, free and the layer's
// critical-section calls (the test binary's link options), and how a terminate ends the process
// with the heap exhausted or not.
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/exceptions.h"
#include "runtime/object.h"
#include "runtime/string.h"

namespace {

// Recorded only on the thread that asked, so that the test framework's own threads stay out.
thread_local bool recording = false;
thread_local std::vector<size_t>* allocations = nullptr;
thread_local std::string* sectionCalls = nullptr;
// The heap's calls made on this thread while set: each malloc's size and block, each free's.
struct HeapCall {
    bool isFree;
    size_t size;
    void* block;
    bool operator==(const HeapCall&) const = default;
};
thread_local std::vector<HeapCall>* heapCalls = nullptr;
// Windows' heap may change last-error on success; the layer's does not, so a wrap does it here.
thread_local bool clobberLastError = false;
// In a child of the test alone: every malloc fails, as when the heap is exhausted.
bool heapExhausted = false;

// Block sizes as the runtime asked for them.
template <class Action> std::vector<size_t> blocksAllocatedBy(Action action) {
    std::vector<size_t> seen;
    allocations = &seen;
    recording = true;
    action();
    recording = false;
    allocations = nullptr;
    return seen;
}

void noteSection(const char* call) {
    if (sectionCalls != nullptr) *sectionCalls += call;
}

} // namespace

extern "C" {
void* __real__Z10allocBlockj(uint32_t size);
void* __wrap__Z10allocBlockj(uint32_t size) {
    void* block = __real__Z10allocBlockj(size);
    if (recording) {
        recording = false; // the vector's own growth is not the runtime's
        allocations->push_back(size);
        recording = true;
    }
    if (clobberLastError) SetLastError(ERROR_INVALID_HANDLE);
    return block;
}

// The C++ run-time's own allocations (a thrown exception's) come from malloc.
void* __real_malloc(size_t size);
void* __wrap_malloc(size_t size) {
    if (heapExhausted) return nullptr;
    void* block = __real_malloc(size);
    if (std::vector<HeapCall>* calls = heapCalls) {
        heapCalls = nullptr; // the vector's own growth is not the runtime's
        calls->push_back({false, size, block});
        heapCalls = calls;
    }
    if (clobberLastError) SetLastError(ERROR_INVALID_HANDLE);
    return block;
}

void __real_free(void* block);
void __wrap_free(void* block) {
    if (std::vector<HeapCall>* calls = heapCalls) {
        heapCalls = nullptr;
        calls->push_back({true, 0, block});
        heapCalls = calls;
    }
    __real_free(block);
}

void __real__Z25InitializeCriticalSectionP16CRITICAL_SECTION(CRITICAL_SECTION*);
void __real__Z20EnterCriticalSectionP16CRITICAL_SECTION(CRITICAL_SECTION*);
void __real__Z20LeaveCriticalSectionP16CRITICAL_SECTION(CRITICAL_SECTION*);
void __real__Z21DeleteCriticalSectionP16CRITICAL_SECTION(CRITICAL_SECTION*);
void __wrap__Z25InitializeCriticalSectionP16CRITICAL_SECTION(CRITICAL_SECTION* section) {
    noteSection("I");
    __real__Z25InitializeCriticalSectionP16CRITICAL_SECTION(section);
}
void __wrap__Z20EnterCriticalSectionP16CRITICAL_SECTION(CRITICAL_SECTION* section) {
    noteSection("E");
    __real__Z20EnterCriticalSectionP16CRITICAL_SECTION(section);
}
void __wrap__Z20LeaveCriticalSectionP16CRITICAL_SECTION(CRITICAL_SECTION* section) {
    noteSection("L");
    __real__Z20LeaveCriticalSectionP16CRITICAL_SECTION(section);
}
void __wrap__Z21DeleteCriticalSectionP16CRITICAL_SECTION(CRITICAL_SECTION* section) {
    noteSection("D");
    __real__Z21DeleteCriticalSectionP16CRITICAL_SECTION(section);
}
}

namespace {

TEST(AllocationTest, StringConstructionTakesTheObjectAndItsTextOnly) {
    static const char* const texts[] = {"", "x", "C:\\dir\\name.txt"};
    for (const char* text : texts) {
        const int32_t length = int32_t(std::strlen(text));
        String* made = nullptr;
        std::vector<size_t> blocks = blocksAllocatedBy([&] { made = new String(text, 0, length); });
        EXPECT_EQ(blocks, (std::vector<size_t>{sizeof(String), std::strlen(text) + 1}))
            << "\"" << text << "\"";
        delete made;
    }
}

// Each block is one malloc of its size and the header before it, and each release one free of
// that same allocation, whatever the size, however often the same size comes back.
TEST(AllocationTest, EachBlockIsOneMallocAndEachReleaseOneFree) {
    const size_t header = sizeof(void*) == 4 ? 4 : alignof(std::max_align_t);
    const uint32_t sizes[] = {0, 1, 16, 100, 512, 513, 4096};
    for (const uint32_t size : sizes) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE("size " + std::to_string(size) + ", round " + std::to_string(round));
            std::vector<HeapCall> calls;
            calls.reserve(4);
            heapCalls = &calls;
            void* block = allocBlock(size);
            heapCalls = nullptr;
            char* raw = static_cast<char*>(block) - header;
            EXPECT_EQ(calls, (std::vector<HeapCall>{{false, size + header, raw}}));
            EXPECT_EQ(blockSize(block), size);
            calls.clear();
            heapCalls = &calls;
            freeBlock(block);
            heapCalls = nullptr;
            EXPECT_EQ(calls, (std::vector<HeapCall>{{true, 0, raw}}));
        }
    }
}

TEST(AllocationTest, AStringIsTwoMallocsAndTwoFrees) {
    std::vector<HeapCall> calls;
    calls.reserve(8);
    heapCalls = &calls;
    delete new String("C:\\dir\\name.txt", 0, 15);
    heapCalls = nullptr;
    int mallocs = 0, frees = 0;
    for (const HeapCall& call : calls) ++(call.isFree ? frees : mallocs);
    EXPECT_EQ(mallocs, 2);
    EXPECT_EQ(frees, 2);
}

TEST(AllocationTest, InsertAllocatesOnlyWhenItGrows) {
    struct Case {
        const char* label;
        int32_t truncateTo;
        const char* inserted;
        std::vector<size_t> blocks;
    } cases[] = {
        {"in place, into freed room", 2, "XYZ", {}},
        {"in place, filling the block", 0, "123456", {}},
        {"growing: one block of the new length and its NUL", 6, "XY", {9}},
        {"growing by one byte", 6, "X", {8}},
    };
    for (const Case& c : cases) {
        StringBuffer* buffer = new StringBuffer("abcdef", 0, 6);
        buffer->truncate(c.truncateTo);
        const int32_t count = int32_t(std::strlen(c.inserted));
        std::vector<size_t> blocks =
            blocksAllocatedBy([&] { buffer->insert(0, c.inserted, count); });
        EXPECT_EQ(blocks, c.blocks) << c.label;
        delete buffer;
    }
}

// The code is read before the exception's block is taken, which may change last-error.
TEST(AllocationTest, ThrownCodeIsReadBeforeTheExceptionIsAllocated) {
    struct Case {
        const char* label;
        void (*thrower)();
    } cases[] = {
        {"ApiException", throwApiException},
        {"IOException", throwIOException},
    };
    for (const Case& c : cases) {
        SetLastError(ERROR_ACCESS_DENIED);
        clobberLastError = true;
        int32_t code = -1;
        try {
            c.thrower();
        } catch (Exception* e) {
            code = e->code;
            delete e;
        }
        clobberLastError = false;
        EXPECT_EQ(code, int32_t(ERROR_ACCESS_DENIED)) << c.label;
    }
}

// std::terminate with no exception in flight: quietly 8 where the heap has nothing left for an
// exception (what the C++ run-time does when it cannot allocate one), the usual abort for every
// other reason. In a child, whose standard error is kept in a file.
[[noreturn]] void rethrowOutsideAHandler() {
    throw;
}

TEST(AllocationTest, TerminateEndsWithEightOnlyWhenTheHeapIsExhausted) {
    struct Case {
        const char* label;
        bool exhausted;
        void (*terminates)();
        int signal; // 0: exits with 8, printing nothing
    } cases[] = {
        {"std::terminate, the heap exhausted", true, [] { std::terminate(); }, 0},
        {"std::terminate", false, [] { std::terminate(); }, SIGABRT},
        {"throw; outside a handler", false, rethrowOutsideAHandler, SIGABRT},
        {"a joinable std::thread destroyed", false, [] { std::thread running([] { pause(); }); },
         SIGABRT},
    };
    char errors[] = "/tmp/terminate-errors-XXXXXX";
    const int kept = mkstemp(errors);
    ASSERT_GE(kept, 0);
    for (const Case& c : cases) {
        ASSERT_EQ(ftruncate(kept, 0), 0);
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            dup2(kept, 2);
            heapExhausted = c.exhausted;
            c.terminates();
            _exit(100);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (c.signal == 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 8) << c.label << ": " << status;
            struct stat info;
            ASSERT_EQ(fstat(kept, &info), 0);
            EXPECT_EQ(info.st_size, 0) << c.label << ": printed something";
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
                << c.label << ": " << status;
        }
    }
    ::close(kept);
    unlink(errors);
}

TEST(AllocationTest, OnlyALockedObjectTouchesACriticalSection) {
    struct Case {
        const char* label;
        int locks;
        const char* calls; // I(nitialize), E(nter), L(eave), D(elete)
    } cases[] = {
        {"never locked", 0, ""},
        {"locked once", 1, "IELD"},
        {"locked twice", 2, "IELELD"},
    };
    for (const Case& c : cases) {
        std::string calls;
        sectionCalls = &calls;
        Object* object = new Object;
        for (int i = 0; i < c.locks; ++i) SyncLock lock(object);
        delete object;
        sectionCalls = nullptr;
        EXPECT_EQ(calls, c.calls) << c.label;
    }
}

} // namespace
