// The command-line names and the watch over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "runtime/string.h"

// One String per command-line argument after the program name, in a block whose size says how
// many there are. Released by the exit sequence.
extern String** argumentNames;

void buildArgumentNames(int argc, char** argv);

// How many names argumentNames holds.
uint32_t argumentCount();

// What one look at `path` found: stat's modification time, sign-extended and read as unsigned,
// so that a negative time is later than every non-negative one; 0 when the system reports that
// nothing is there (ENOENT, ENOTDIR); nothing when the look itself failed (EIO, EACCES and the
// like), which tells nothing about the name. A look that runs out of memory (ENOMEM) ends the
// process with 8, as the runtime does when a block cannot be had.
std::optional<uint64_t> modTime(const char* path);
// The same for the `length` bytes of `path` (NUL-terminated after them).
std::optional<uint64_t> modTime(const char* path, size_t length);

// The same for whatever `name` resolves to now, as one look of the watch takes it; nothing too
// when a pattern's search failed for any reason but finding no match or memory.
std::optional<uint64_t> currentModTime(const String* name);

// Records every name's time, then looks again every 100 ms; returns once one is later. A name
// whose look failed gets its time recorded by the first look that works.
void watchForChange();
