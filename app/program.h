// The entry function's run sequence.
#pragma once

#include <cstdint>

// The exit status main returns: 0, or the error code of whatever ended the run.
extern int32_t exitCode;

// Names, the watch inside the watch thread's construction, the console handler, starting and
// joining the thread, then the exit sequence. Returns exitCode.
int runProgram(int argc, char** argv);
