// The Windows examples of the README, the manual page's WINDOWS section and the .zip's README:
// each batch file run as written by cmd, with a stand-in for make, on real files.
//
// Wine has no PowerShell, so the PowerShell lines are listed without a run: splatting a list
// into the arguments, $LASTEXITCODE, and Start-Process with Wait-Process -Timeout. Nor can Wine
// show the batch files' branch for Ctrl+C: its Ctrl+C ends the program with 0, not 0xC000013A.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32.h"
#include "tests/e2e/recipe_text.h"
#include "tests/support/file_times.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/utf16_win.h"
#include "tests/support/watch_timing.h"

namespace {

using namespace std::chrono_literals;
using namespace recipe_text;
using testing_support::pollWindow;
using testing_support::ProcessState;
using testing_support::prompt;
using testing_support::settle;
using testing_support::utf16;

// Long ago, so that any time set from now on is later.
constexpr int64_t past = 1000000000;

enum class Document { readme, manual, zipReadme };

const char* nameOf(Document document) {
    switch (document) {
    case Document::readme:
        return "Readme";
    case Document::manual:
        return "Manual";
    case Document::zipReadme:
        return "ZipReadme";
    }
    return "";
}

// The .zip's README is plain text: an example is a run of lines indented by four spaces.
std::vector<std::string> indentedBlocks(const std::string& path) {
    std::vector<std::string> recipes, block;
    for (const std::string& line : linesOf(readFile(path))) {
        if (line.starts_with("    ")) {
            block.push_back(line.substr(4));
            continue;
        }
        if (!block.empty()) addBlock(block, recipes);
        block.clear();
    }
    if (!block.empty()) addBlock(block, recipes);
    return recipes;
}

std::vector<std::string> recipesOf(Document document) {
    switch (document) {
    case Document::readme: {
        std::vector<std::string> recipes =
            fencedBlocks(MTIMEWAIT_SOURCE_DIR "/README.md", "```bat");
        for (const std::string& line :
             fencedBlocks(MTIMEWAIT_SOURCE_DIR "/README.md", "```powershell"))
            recipes.push_back(line);
        return recipes;
    }
    case Document::manual:
        return manualBlocks(MTIMEWAIT_SOURCE_DIR "/doc/mtimewait.1", "WINDOWS");
    case Document::zipReadme:
        return indentedBlocks(MTIMEWAIT_SOURCE_DIR "/doc/README-windows.txt");
    }
    return {};
}

int64_t now() {
    return int64_t(std::time(nullptr));
}

std::string directoryOf(const std::string& path) {
    return path.substr(0, path.find_last_of("/\\"));
}

// cmd running one batch file in a job, so that whatever it started ends with it, as closing the
// console window would end it.
class Cmd {
  public:
    Cmd(const std::string& batchFile, const std::string& directory) {
        wchar_t shell[MAX_PATH];
        DWORD length = GetEnvironmentVariableW(L"ComSpec", shell, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) throw std::runtime_error("no ComSpec");
        std::wstring line = L"cmd.exe /c " + utf16(batchFile) + L" >shell.out 2>shell.err";
        job = CreateJobObjectW(nullptr, nullptr);
        if (!job) throw std::runtime_error("cannot create a job");
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION created{};
        if (!CreateProcessW(shell, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                            utf16(directory).c_str(), &startup, &created))
            throw std::runtime_error("cannot start cmd: " + std::to_string(GetLastError()));
        process = created.hProcess;
        bool assigned = AssignProcessToJobObject(job, process);
        ResumeThread(created.hThread);
        CloseHandle(created.hThread);
        if (!assigned) throw std::runtime_error("cannot put cmd in a job");
    }
    ~Cmd() {
        TerminateJobObject(job, 1);
        WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
        CloseHandle(job);
    }
    Cmd(const Cmd&) = delete;
    Cmd& operator=(const Cmd&) = delete;

    ProcessState waitFor(std::chrono::milliseconds limit) {
        if (WaitForSingleObject(process, DWORD(limit.count())) != WAIT_OBJECT_0)
            return ProcessState::running();
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        return ProcessState::exited(code);
    }
    // Ends cmd and what it started; true once none of them is left.
    bool endAllWithin(std::chrono::milliseconds limit) {
        TerminateJobObject(job, 1);
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
            if (QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                          sizeof(accounting), nullptr) &&
                accounting.ActiveProcesses == 0)
                return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
    }

  private:
    HANDLE job = nullptr;
    HANDLE process = nullptr;
};

class BatchRecipe : public testing_support::TempDirTest {
  protected:
    // The stand-in make records one line per build. It is found on PATH, as the program is.
    void SetUp() override {
        dir.write("bin/make.cmd", "@echo built>>builds.log\r\n");
        wchar_t old[32768];
        DWORD length = GetEnvironmentVariableW(L"PATH", old, 32768);
        savedPath = length > 0 && length < 32768 ? std::wstring(old, length) : std::wstring();
        std::wstring path =
            utf16(dir.at("bin")) + L";" + utf16(directoryOf(MTIMEWAIT_EXE)) + L";" + savedPath;
        SetEnvironmentVariableW(L"PATH", path.c_str());
    }
    void TearDown() override { SetEnvironmentVariableW(L"PATH", savedPath.c_str()); }

    void file(const std::string& name, int64_t time) {
        dir.write(name, "contents " + std::to_string(time) + "\n");
        ASSERT_TRUE(testing_support::setModTime(dir.at(name), time)) << name;
    }
    void directory(const std::string& name, int64_t time) {
        dir.makeDirectory(name);
        ASSERT_TRUE(testing_support::setModTime(dir.at(name), time)) << name;
    }
    std::string contents(const std::string& name) {
        return std::filesystem::exists(dir.at(name)) ? dir.read(name) : std::string();
    }
    size_t builds() { return linesOf(contents("builds.log")).size(); }

    std::unique_ptr<Cmd> start(const std::string& recipe) {
        std::string text;
        for (const std::string& line : linesOf(recipe)) text += line + "\r\n";
        dir.write("recipe.bat", text);
        return std::make_unique<Cmd>("recipe.bat", dir.path().string());
    }

    // Makes a change again and again, each time to a later second, until `done`: a start that
    // took longer than `settle` would otherwise take the first change into its baseline.
    template <typename Done>
    bool changeUntil(const std::string& name, Done done, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (int64_t time = now();; ++time) {
            if (!testing_support::setModTime(dir.at(name), time)) return false;
            auto next = std::chrono::steady_clock::now() + 1s;
            while (std::chrono::steady_clock::now() < next) {
                if (done()) return true;
                std::this_thread::sleep_for(20ms);
            }
            if (std::chrono::steady_clock::now() >= deadline) return done();
        }
    }

    std::wstring savedPath;
};

class BatchRow;

struct Row {
    const char* label;
    // A piece of text that picks the example out of the document.
    const char* recipe;
    // What a user does once it runs, and what must follow; null for a PowerShell line.
    void (*flow)(BatchRow&, const std::string&);
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.label;
}
void PrintTo(Document document, std::ostream* out) {
    *out << nameOf(document);
}

class BatchRow : public BatchRecipe, public testing::WithParamInterface<std::tuple<Document, Row>> {
  public:
    // `mtimewait "my logs"` and `"my logs\\"`: the directory, which a new file in it changes.
    void quotedDirectory(const std::string& recipe) {
        directory("my logs", past);
        auto shell = start(recipe);
        ASSERT_EQ(shell->waitFor(settle), ProcessState::running());
        dir.write("my logs/new.log", "new");
        EXPECT_TRUE(changeUntil(
            "my logs", [&] { return shell->waitFor(0ms) != ProcessState::running(); }, prompt));
        EXPECT_EQ(shell->waitFor(0ms), ProcessState::exited(0));
    }

    // The quoted pattern: make runs once the first log appears, and only then.
    void firstLog(const std::string& recipe) {
        file("logs/readme.txt", past);
        auto shell = start(recipe);
        ASSERT_EQ(shell->waitFor(settle), ProcessState::running());
        file("logs/new.log", now());
        EXPECT_TRUE(changeUntil(
            "logs/new.log", [&] { return builds() > 0; }, prompt));
        EXPECT_EQ(shell->waitFor(prompt), ProcessState::exited(0));
        EXPECT_EQ(builds(), 1u);
    }

    // The collected list: an edit to the second .c file, which `src\*.c` alone would not follow,
    // makes a build.
    void everyMatch(const std::string& recipe) {
        for (const char* name : {"src/a.c", "src/b.c", "src/a.h", "src/b.h"}) file(name, past);
        auto shell = start(recipe);
        ASSERT_EQ(shell->waitFor(settle), ProcessState::running());
        file("src/a.h", past - 10); // an older time is no change
        ASSERT_EQ(shell->waitFor(pollWindow), ProcessState::running());
        EXPECT_TRUE(changeUntil(
            "src/b.c", [&] { return builds() > 0; }, prompt));
        EXPECT_EQ(shell->waitFor(prompt), ProcessState::exited(0));
        EXPECT_EQ(builds(), 1u);
    }

    // The status compared with 0: a change takes the first branch.
    void status(const std::string& recipe) {
        file("notes.txt", past);
        auto shell = start(recipe);
        ASSERT_EQ(shell->waitFor(settle), ProcessState::running());
        EXPECT_TRUE(changeUntil(
            "notes.txt", [&] { return shell->waitFor(0ms) != ProcessState::running(); }, prompt));
        EXPECT_EQ(shell->waitFor(0ms), ProcessState::exited(0));
        // Without `@echo off`, cmd shows each command before the branch's own line.
        std::vector<std::string> printed = linesOf(contents("shell.out"));
        ASSERT_FALSE(printed.empty());
        EXPECT_EQ(printed.back(), "notes.txt changed");
    }

    // The loop builds after each edit and goes round again; ending the job leaves nothing.
    void rebuildLoop(const std::string& recipe) {
        file("src/main.c", past);
        file("src/main.h", past);
        auto shell = start(recipe);
        ASSERT_EQ(shell->waitFor(settle), ProcessState::running());
        EXPECT_TRUE(changeUntil(
            "src/main.c", [&] { return builds() >= 1; }, prompt));
        // The next watcher's baseline, then an edit to the other file.
        ASSERT_EQ(shell->waitFor(settle), ProcessState::running());
        EXPECT_TRUE(changeUntil(
            "src/main.h", [&] { return builds() >= 2; }, prompt));
        ASSERT_EQ(shell->waitFor(pollWindow), ProcessState::running()) << "the loop ended";
        EXPECT_TRUE(shell->endAllWithin(prompt)) << "the watcher outlived its batch file";
    }
};

void quotedDirectoryFlow(BatchRow& test, const std::string& recipe) {
    test.quotedDirectory(recipe);
}
void firstLogFlow(BatchRow& test, const std::string& recipe) {
    test.firstLog(recipe);
}
void everyMatchFlow(BatchRow& test, const std::string& recipe) {
    test.everyMatch(recipe);
}
void statusFlow(BatchRow& test, const std::string& recipe) {
    test.status(recipe);
}
void rebuildFlow(BatchRow& test, const std::string& recipe) {
    test.rebuildLoop(recipe);
}

const Row rows[] = {
    {"QuotedDirectory", "mtimewait \"my logs\"\n", quotedDirectoryFlow},
    {"QuotedDirectoryBackslashes", "mtimewait \"my logs\\\\\"\n", quotedDirectoryFlow},
    {"FirstLog", "mtimewait \"logs\\*.log\"", firstLogFlow},
    {"EveryMatch", "for %%f in (src\\*.c src\\*.h)", everyMatchFlow},
    {"Status", "(echo notes.txt changed)", statusFlow},
    {"RebuildLoop", ":again", rebuildFlow},
    // PowerShell, which Wine lacks.
    {"Splat", "mtimewait @names", nullptr},
    {"LastExitCode", "mtimewait notes.txt; if ($LASTEXITCODE", nullptr},
    {"GiveUp", "Wait-Process -Timeout 60", nullptr},
};

// The example's text in the document: exactly one example holds the row's piece of text.
std::string recipeIn(Document document, const char* piece) {
    std::string found;
    int matches = 0;
    for (const std::string& recipe : recipesOf(document)) {
        if (recipe.find(piece) == std::string::npos) continue;
        found = recipe;
        ++matches;
    }
    EXPECT_EQ(matches, 1) << nameOf(document) << ": examples holding " << piece;
    return found;
}

TEST_P(BatchRow, EndsAsItsTextSays) {
    const auto& [document, row] = GetParam();
    const std::string recipe = recipeIn(document, row.recipe);
    ASSERT_FALSE(recipe.empty());
    if (!row.flow) GTEST_SKIP() << "PowerShell, which Wine lacks";
    SCOPED_TRACE(recipe);
    row.flow(*this, recipe);
}

std::string rowName(const testing::TestParamInfo<std::tuple<Document, Row>>& info) {
    const auto& [document, row] = info.param;
    return std::string(nameOf(document)) + "_" + row.label;
}

INSTANTIATE_TEST_SUITE_P(Table, BatchRow,
                         testing::Combine(testing::Values(Document::readme, Document::manual,
                                                          Document::zipReadme),
                                          testing::ValuesIn(rows)),
                         rowName);

// What the documents warn of beside the two right spellings: the C run-time reads `\"` as a
// quote, so the program is given `my logs"`, and a change to the directory ends nothing.
TEST_F(BatchRecipe, BackslashBeforeTheClosingQuoteNamesAnotherFile) {
    directory("my logs", past);
    auto shell = start("mtimewait \"my logs\\\"\n");
    ASSERT_EQ(shell->waitFor(settle), ProcessState::running());
    dir.write("my logs/new.log", "new");
    EXPECT_FALSE(changeUntil(
        "my logs", [&] { return shell->waitFor(0ms) != ProcessState::running(); }, settle));
}

// An example added to any of the documents without a row here would go unchecked.
TEST(BatchRecipes, EveryExampleHasARow) {
    for (Document document : {Document::readme, Document::manual, Document::zipReadme}) {
        std::vector<std::string> recipes = recipesOf(document);
        EXPECT_FALSE(recipes.empty()) << nameOf(document);
        for (const std::string& recipe : recipes) {
            bool covered = false;
            for (const Row& row : rows) covered = covered || recipe.find(row.recipe) != recipe.npos;
            EXPECT_TRUE(covered) << nameOf(document) << " example without a row:\n" << recipe;
        }
    }
}

} // namespace
