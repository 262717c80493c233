// Plain POSIX file-system calls for the benchmarks, apart from platform/win32.h, whose `stat`
// macro would route them through the layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

// libc's stat of a `/`-separated path: the modification time, or 0 when it cannot be read.
int64_t bareStatTime(const char* path);

// One opendir/readdir/closedir pass; returns how many entries it saw (`.` and `..` included).
size_t readDirectoryOnce(const char* directory);

// A fresh directory under $TMPDIR (or /tmp); empty on failure.
std::string makeTempDirectory(const char* prefix);
bool makeDirectory(const std::string& path);
bool makeEmptyFile(const std::string& path);
void removeTree(const std::string& path);

} // namespace bench
