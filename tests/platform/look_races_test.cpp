// One look as the watch takes it (a relative name made full, searched for, and the path the
// search gives statted) while another thread keeps entering one directory and then another,
// against the Win32 names: the search and the stat both see the file the full path names, and
// the name itself, statted as typed, one of the two files. And a look at a name in another
// letter case while another thread keeps making and removing its file: found, or missing.
#include "platform/win32.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/current_dir.h"
#include "tests/support/file_times.h"
#include "tests/support/platform.h"

namespace {

using testing_support::onWindows;

constexpr int64_t leftTime = 3000000001, rightTime = 3000000002;

class LookRaces : public testing_support::CurrentDirTest {};

TEST_F(LookRaces, ALookRacingChangesOfDirectorySeesTheFileItsFullPathNames) {
    struct Case {
        const char* label;
        const char* typed;
    } cases[] = {
        {"the name as stored", "which.txt"},
        {"another letter case", "WHICH.TXT"},
        {"through a directory and back", "inner\\..\\which.txt"},
        {"a pattern", "whic?.txt"},
    };
    dir.write("left/which.txt", "l");
    dir.write("left/inner/x", "");
    dir.write("right/which.txt", "rr");
    dir.write("right/inner/x", "");
    enter();
    const std::string left = base + "\\left", right = base + "\\right";
    ASSERT_TRUE(testing_support::setModTime(dir.at("left/which.txt"), leftTime));
    ASSERT_TRUE(testing_support::setModTime(dir.at("right/which.txt"), rightTime));
    ASSERT_TRUE(SetCurrentDirectoryA(left.c_str()));
    std::atomic<bool> done{false};
    std::thread changer([&] {
        // Pausing after each change, so that the looks are not starved of the directory: Wine
        // hands it back to the changer at once unless it sleeps.
        for (bool toLeft = false; !done.load(); toLeft = !toLeft) {
            SetCurrentDirectoryA((toLeft ? left : right).c_str());
            if (onWindows)
                Sleep(1);
            else
                std::this_thread::yield();
        }
    });
    const int rounds = onWindows ? 2000 : 30000;
    for (const Case& c : cases) {
        std::string wrong;
        for (int i = 0; i < rounds && wrong.empty(); ++i) {
            char full[MAX_PATH];
            char* filePart = nullptr;
            const DWORD length = GetFullPathNameA(c.typed, MAX_PATH, full, &filePart);
            if (length == 0 || length >= MAX_PATH || filePart == nullptr) {
                wrong = "no full path";
                break;
            }
            const std::string made(full);
            const bool inLeft = made.rfind(left + "\\", 0) == 0;
            if (!inLeft && made.rfind(right + "\\", 0) != 0) {
                wrong = made + " is in neither directory";
                break;
            }
            WIN32_FIND_DATAA found;
            HANDLE search = FindFirstFileA(full, &found);
            if (search == INVALID_HANDLE_VALUE) {
                wrong = made + " not found";
                break;
            }
            FindClose(search);
            // The directory part and the name the search found, as a File makes its path.
            const std::string path = std::string(full, size_t(filePart - full)) + found.cFileName;
            struct stat info;
            const int statted = stat(path.c_str(), &info);
            const DWORD size = inLeft ? 1 : 2;
            const int64_t time = inLeft ? leftTime : rightTime;
            if (found.nFileSizeLow != size)
                wrong = made + " found a file of " + std::to_string(found.nFileSizeLow) + " bytes";
            else if (statted != 0)
                wrong = path + " could not be statted";
            else if (int64_t(info.st_mtime) != time)
                wrong = path + " statted as the other directory's file";
            // The name itself, statted relative to whichever directory is in force.
            if (wrong.empty() && std::string(c.typed).find('?') == std::string::npos) {
                if (stat(c.typed, &info) != 0)
                    wrong = std::string(c.typed) + " could not be statted";
                else if (int64_t(info.st_mtime) != leftTime && int64_t(info.st_mtime) != rightTime)
                    wrong = std::string(c.typed) + " statted as neither file";
            }
            if (!wrong.empty()) wrong = "round " + std::to_string(i) + ": " + wrong;
        }
        EXPECT_EQ(wrong, "") << c.label;
    }
    done = true;
    changer.join();
}

// The entry a listing finds may be gone when it is looked at; looked for once more, the name is
// then found or missing, never a failure of another kind. Bounded, failing on the first other
// answer.
TEST_F(LookRaces, ANameInAnotherCaseWhoseFileComesAndGoesIsFoundOrMissing) {
    enum class Call { find, open };
    struct Case {
        const char* label;
        Call call;
    } cases[] = {{"FindFirstFileA", Call::find}, {"CreateFileA, OPEN_EXISTING", Call::open}};
    enter();
    const std::string file = dir.at("a.txt");
    std::atomic<bool> done{false};
    std::thread churner([&] {
        while (!done.load()) {
            if (std::FILE* made = std::fopen(file.c_str(), "w")) std::fclose(made);
            std::remove(file.c_str());
        }
    });
    const int rounds = onWindows ? 2000 : 20000;
    for (const Case& c : cases) {
        std::string wrong;
        int found = 0;
        for (int i = 0; i < rounds && wrong.empty(); ++i) {
            DWORD error = ERROR_SUCCESS;
            if (c.call == Call::find) {
                WIN32_FIND_DATAA data;
                const HANDLE search = FindFirstFileA("A.TXT", &data);
                if (search == INVALID_HANDLE_VALUE)
                    error = GetLastError();
                else
                    FindClose(search);
            } else {
                const HANDLE opened = CreateFileA(
                    "A.TXT", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                if (opened == INVALID_HANDLE_VALUE)
                    error = GetLastError();
                else
                    CloseHandle(opened);
            }
            // Wine's search can also report a name it finds gone as the end of its listing.
            const bool missing =
                error == ERROR_FILE_NOT_FOUND ||
                (onWindows && c.call == Call::find && error == ERROR_NO_MORE_FILES);
            if (error == ERROR_SUCCESS)
                ++found;
            else if (!missing)
                wrong = "round " + std::to_string(i) + ": error " + std::to_string(error);
        }
        EXPECT_EQ(wrong, "") << c.label << " (" << found << " found)";
    }
    done = true;
    churner.join();
}

} // namespace
