// The command-line names and the watch over them.
#pragma once

#include <cstdint>

#include "runtime/string.h"

// One String per command-line argument after the program name, in a block whose size says how
// many there are. Released by the exit sequence.
extern String** argumentNames;

void buildArgumentNames(int argc, char** argv);

// How many names argumentNames holds.
uint32_t argumentCount();

// stat's modification time, sign-extended and read as unsigned, so that a negative time is later
// than every non-negative one; 0 when the time cannot be read.
uint64_t modTime(const char* path);

// The modification time of whatever `name` resolves to now, as one look of the watch takes it.
uint64_t currentModTime(const String* name);

// Records every name's time, then looks again every 100 ms; returns once one is later.
void watchForChange();
