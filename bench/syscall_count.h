// System calls counted by strace -c for a child command, for the benchmarks' per-pass tables.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace bench {

// Runs `arguments` (the program first) under `strace -f -c`, its output discarded, and returns
// how often each system call was made; empty when strace is missing or the command failed.
std::map<std::string, long> countSystemCalls(const std::vector<std::string>& arguments);

// Whether `name` finds a file by its path (a stat of any kind, an open, a link read).
bool isPathLookup(const std::string& name);

} // namespace bench
