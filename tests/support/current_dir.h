// A temporary directory entered as the current directory for one test, and its path as Win32
// writes it.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

// Backslashes throughout: `\tmp\x` on Linux, `C:\...\x` on Windows.
inline std::string win32Form(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

class CurrentDirTest : public TempDirTest {
  protected:
    // Enters `relative` below the temporary directory ("" for the directory itself).
    void enter(const std::string& relative = "") {
        std::vector<char> previous(32768);
        ASSERT_NE(GetCurrentDirectoryA(DWORD(previous.size()), previous.data()), 0u);
        if (saved.empty()) saved = previous.data();
        base = win32Form(dir.path().string());
        if (!relative.empty()) base += "\\" + win32Form(relative);
        ASSERT_TRUE(SetCurrentDirectoryA(base.c_str())) << base;
    }
    void TearDown() override {
        if (!saved.empty()) SetCurrentDirectoryA(saved.c_str());
    }

    // The directory entered, without a trailing separator.
    std::string base;

  private:
    std::string saved;
};

} // namespace testing_support
