// A fixture owning a fresh temporary directory, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace testing_support {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return root; }
    // `relative` below the directory, in the system's own separators. Names are UTF-8 both
    // ways: on Windows, hand them on to the W functions (utf16_win.h).
    std::string at(const std::string& relative) const;
    // Writes `contents` to `relative`, creating missing parent directories.
    void write(const std::string& relative, const std::string& contents = "") const;
    void makeDirectory(const std::string& relative) const;
    std::string read(const std::string& relative) const;

  private:
    std::filesystem::path root;
};

class TempDirTest : public ::testing::Test {
  protected:
    TempDir dir;
};

} // namespace testing_support
