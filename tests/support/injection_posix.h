// Failures injected under the Linux layer for tests: memory that runs out through a replaced
// operator new, and system calls and the layer's own calls that fail, or features a file system
// lacks, through linker wraps (in the test binaries that tests/CMakeLists.txt links with them);
// through the same wraps, the listings the name lookup reads and the slots the sharing rule
// takes. All of it is armed on one thread only, so that the test framework's own calls stay out.
#pragma once

#include <sys/types.h>
#include <vector>

#include "platform/win32.h"

namespace posix_layer {
class ListedMatch;
}

namespace testing_support::injection {

// The system calls a test can make fail.
enum class Sys {
    openat,
    open,
    fstatat,
    fstat,
    getdents,
    read,
    write,
    ftruncate,
    linkat,
    fchdir,
    nanosleep,
    pthreadCreate,
    pthreadMutexInit,
    count
};

extern const char* const sysNames[int(Sys::count)];

// The uses of `call` from the `nth` (1 for the first) fail with `error`, `times` of them (all
// of them when 0). `during`, when given, runs at each failing use before it fails: what another
// program does at that very moment.
struct SysFailure {
    Sys call;
    int error;
    int nth = 1;
    int times = 1;
    void (*during)() = nullptr;
};

// What is armed on this thread (nothing when null), the uses of its call so far and how many of
// them it failed; the test resets the counts when it arms.
extern thread_local const SysFailure* sysArmed;
extern thread_local int sysUses;
extern thread_local int sysFailed;

// What the file system under this thread's calls lacks, each refused as FUSE, NFS or CIFS may
// refuse it: unnamed files (O_TMPFILE, EOPNOTSUPP), renames that replace nothing
// (RENAME_NOREPLACE, EINVAL) and hard links (EPERM).
struct Lacking {
    bool unnamedFiles = false;
    bool noReplaceRenames = false;
    bool hardLinks = false;
};
extern thread_local Lacking lacking;

// Allocations through operator new on this thread: the `allocFailAt`th fails (none when 0), and
// with `allocOnward` every one after it too; `allocUses` counts them once armed.
extern thread_local int allocFailAt;
extern thread_local bool allocOnward;
extern thread_local int allocUses;

// The layer's calls a test can make fail, to reach the failure paths of their callers where no
// system call below them can fail that way.
enum class Call { createEvent, beginThread, resumeThread, count };

// The next use of `call` on this thread fails, once, with `error` as its last-error value.
void failNextCall(Call call, DWORD error);

// While set, every listing the name lookup reads on this thread comes from here in place of the
// system's, to reach listings no file system at hand holds (names past NAME_MAX bytes, entries
// gone between the listing and the look): it weighs the names it lists into `match` until it
// says nothing later can change its choice, and gives 0 or the errno of a failed read.
using ListingFeed = int (*)(int folder, posix_layer::ListedMatch& match);
extern thread_local ListingFeed listingFeed;

// The slots the sharing rule's next choices on this thread take, in turn; once they are used up
// the layer picks its own again. How many of them are still to be taken.
void giveSharingSlots(std::vector<off_t> slots);
size_t sharingSlotsLeft();

} // namespace testing_support::injection
