// A temporary directory that is also the current directory for the length of a test.
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/support/temp_dir.h"

class CurrentDirTest : public testing_support::TempDirTest {
  protected:
    void SetUp() override {
        std::vector<char> previous(32768);
        ASSERT_NE(GetCurrentDirectoryA(DWORD(previous.size()), previous.data()), 0u);
        saved = previous.data();
        ASSERT_TRUE(SetCurrentDirectoryA(dir.path().string().c_str()));
        std::vector<char> current(32768);
        ASSERT_NE(GetCurrentDirectoryA(DWORD(current.size()), current.data()), 0u);
        base = current.data();
        if (!base.empty() && base.back() == '\\') base.pop_back();
    }
    void TearDown() override { SetCurrentDirectoryA(saved.c_str()); }

    // The current directory as the platform writes it, without a trailing separator.
    std::string base;

  private:
    std::string saved;
};
