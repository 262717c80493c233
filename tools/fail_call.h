/* What the preload library fail_call.so counts, in a file it shares with the test that reads
 * it: every use of each call it knows, a snapshot at the start of the program's first two
 * sleeps, and how many uses it made fail. */
#ifndef FAIL_CALL_H
#define FAIL_CALL_H

enum { callMalloc, callCalloc, callFstatat, callOpenat, callGetdents64, callKinds };

static const char* const callNames[callKinds] = {"malloc", "calloc", "fstatat", "openat",
                                                 "getdents64"};

struct FailCounts {
    unsigned long uses[callKinds];
    unsigned long usesAtSleep[2][callKinds];
    unsigned long sleeps;
    unsigned long failed;
};

#endif
