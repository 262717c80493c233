// Mechanism: the end of the process, the C run-time's buffers written out first. No Win32 family
// lives here.
#include "platform/posix/mechanisms/process_end.h"

#include <atomic>
#include <cstdio>
#include <initializer_list>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

namespace posix_layer {
namespace {

// How long the end waits for the C library's buffers to be written out: a stream whose lock
// another thread keeps (for ever, perhaps, in a write that cannot go on) is given up after it.
constexpr int flushWaitMilliseconds = 1000;

std::atomic<bool> flushed{false};

void* writeOutEveryStream(void*) {
    std::fflush(nullptr);
    flushed.store(true, std::memory_order_release);
    return nullptr;
}

// The standard streams, each only while no other thread holds its lock.
void writeOutFreeStandardStreams() {
    for (FILE* stream : {stdout, stderr}) {
        if (ftrylockfile(stream) != 0) continue;
        fflush_unlocked(stream);
        funlockfile(stream);
    }
}

// Windows' C run-time writes out what its streams hold as the process ends. fflush(NULL) waits
// for each stream's lock, so it runs on a thread of its own, which the end waits for only so
// long; where no thread can be had (memory has run out), the standard streams whose locks are
// free are written out here instead.
void writeOutTheCRuntimesBuffers() {
    pthread_t writer;
    if (pthread_create(&writer, nullptr, writeOutEveryStream, nullptr) != 0) {
        writeOutFreeStandardStreams();
        return;
    }
    pthread_detach(writer);
    for (int waited = 0; waited < flushWaitMilliseconds; ++waited) {
        if (flushed.load(std::memory_order_acquire)) return;
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

} // namespace

void endProcess(UINT exitCode) {
    writeOutTheCRuntimesBuffers();
    _exit(int(exitCode));
}

} // namespace posix_layer
