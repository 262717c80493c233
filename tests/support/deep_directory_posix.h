// A chain of directories deeper than the kernel takes in one path, made and removed through
// descriptors, since no call can name its bottom by path.
#pragma once

#include <string>

namespace testing_support {

class DeepDirectory {
  public:
    // `count` directories named `component`, one inside the other, below `parent`.
    DeepDirectory(const std::string& parent, const std::string& component, int count);
    // Removes the chain with everything in it.
    ~DeepDirectory();
    DeepDirectory(const DeepDirectory&) = delete;
    DeepDirectory& operator=(const DeepDirectory&) = delete;

    // The bottom directory, open; -1 when the chain could not be made.
    int bottom() const { return fd; }
    // Its full path, with slashes.
    const std::string& path() const { return full; }
    // Creates an empty file in the bottom directory; false when that failed.
    bool makeFile(const char* name) const;

  private:
    std::string parentPath;
    std::string first;
    std::string full;
    int fd = -1;
};

} // namespace testing_support
