// The shell recipes of the README and of the manual page's EXAMPLES, taken from those files and
// run as written by /bin/sh, with stand-ins for make and the job, on real files.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <pty.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/recipe_text.h"
#include "tests/support/file_times.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using testing_support::ProcessState;
using namespace recipe_text;

// As in the other end-to-end tests: long enough for the program to have taken its baseline, for
// several passes after a change that must not count, and for a prompt reaction to one that must.
constexpr auto settle = 1500ms;
constexpr auto pollWindow = 500ms;
constexpr auto prompt = 5000ms;
// What the recipes themselves wait: the start-first recipe's `sleep 1`, the loop's `sleep 2` and
// the stand-in's limit for `timeout 60`.
constexpr auto recipeSleeps = 3000ms;
// Long ago, so that any write made now is in a later second.
constexpr int64_t past = 1000000000;

// The ```sh blocks of the README, leaving out the commands of this repository's scripts (the quick
// start, the install).
std::vector<std::string> readmeRecipes() {
    std::vector<std::string> recipes;
    for (const std::string& recipe : fencedBlocks(MTIMEWAIT_SOURCE_DIR "/README.md", "```sh")) {
        if (recipe.find("scripts/") == std::string::npos) recipes.push_back(recipe);
    }
    return recipes;
}

// The .nf/.fi blocks of the manual page's EXAMPLES section.
std::vector<std::string> manualRecipes() {
    return manualBlocks(MTIMEWAIT_SOURCE_DIR "/doc/mtimewait.1", "EXAMPLES");
}

enum class Document { readme, manual };

std::vector<std::string> recipesOf(Document document) {
    return document == Document::readme ? readmeRecipes() : manualRecipes();
}

const char* nameOf(Document document) {
    return document == Document::readme ? "Readme" : "Manual";
}

// The state of the file a recipe is about when it starts.
enum class State { existing, missing, justWritten };

const char* nameOf(State state) {
    switch (state) {
    case State::existing:
        return "Existing";
    case State::missing:
        return "Missing";
    case State::justWritten:
        return "JustWritten";
    }
    return "";
}

int64_t now() {
    return int64_t(std::time(nullptr));
}

// How the child `pid` ended, once it has within `limit`, kept in `final` for later calls;
// running() while it has not.
ProcessState awaitEnd(pid_t pid, ProcessState& final, std::chrono::milliseconds limit) {
    if (final != ProcessState::running()) return final;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            final = WIFSIGNALED(status) ? ProcessState::signalled(WTERMSIG(status))
                                        : ProcessState::exited(uint32_t(WEXITSTATUS(status)));
            return final;
        }
        if (std::chrono::steady_clock::now() >= deadline) return ProcessState::running();
        std::this_thread::sleep_for(5ms);
    }
}

// /bin/sh running one recipe in its own process group, as a terminal runs a foreground job, so
// that Ctrl+C can be sent to the group and a process left behind can be found in it.
class Shell {
  public:
    Shell(const std::string& script, const std::string& directory, const std::string& path) {
        std::vector<std::string> environment;
        for (char** variable = environ; *variable; ++variable) {
            if (!std::string(*variable).starts_with("PATH=")) environment.push_back(*variable);
        }
        environment.push_back("PATH=" + path);
        std::vector<char*> envp;
        for (std::string& variable : environment) envp.push_back(variable.data());
        envp.push_back(nullptr);
        const char* argv[] = {"/bin/sh", script.c_str(), nullptr};

        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults, none;
        sigemptyset(&defaults);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                                  POSIX_SPAWN_SETSIGMASK);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
        posix_spawn_file_actions_addopen(&actions, 1, "shell.out", O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, "shell.err", O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        int error = posix_spawn(&pid, argv[0], &actions, &attributes,
                                const_cast<char* const*>(argv), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (error != 0) throw std::runtime_error("cannot start /bin/sh");
    }
    ~Shell() {
        ::kill(-pid, SIGKILL);
        if (final == ProcessState::running()) waitpid(pid, nullptr, 0);
    }
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    ProcessState waitFor(std::chrono::milliseconds limit) { return awaitEnd(pid, final, limit); }
    // Ctrl+C at a terminal: SIGINT to every process of the foreground group.
    void interrupt() { ::kill(-pid, SIGINT); }
    // True once no process of the group is left (an ended child is reaped by init).
    bool groupGoneWithin(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (::kill(-pid, 0) == 0 || errno != ESRCH) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

  private:
    pid_t pid = 0;
    ProcessState final = ProcessState::running();
};

// An interactive shell on a terminal of its own, as a user's prompt is: it runs what is typed
// with job control, and Ctrl+C typed on its terminal reaches whatever job is in the foreground.
class Prompt {
  public:
    Prompt(const std::vector<std::string>& shell, const std::string& directory,
           const std::string& path) {
        // Everything the child needs is made before the fork: a threaded process may only make
        // async-signal-safe calls between fork and exec.
        std::vector<std::string> environment = {"PATH=" + path, "HOME=" + directory, "PS1=prompt$ ",
                                                "PS2=> ", "TERM=dumb"};
        std::vector<char*> envp, argv;
        for (std::string& variable : environment) envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::vector<std::string> words = shell;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        pid = forkpty(&terminal, nullptr, nullptr, nullptr);
        if (pid < 0) throw std::runtime_error("cannot open a terminal");
        if (pid == 0) {
            for (int signal :
                 {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD})
                ::signal(signal, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            if (chdir(directory.c_str()) != 0) _exit(126);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        reader = std::thread([this] {
            char buffer[4096];
            for (;;) {
                ssize_t got = ::read(terminal, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break; // EIO once the shell's side is closed
                std::lock_guard<std::mutex> lock(shown);
                screen.append(buffer, size_t(got));
            }
        });
    }
    ~Prompt() {
        killSession();
        ::kill(pid, SIGKILL);
        if (final == ProcessState::running()) waitpid(pid, nullptr, 0);
        ::close(terminal);
        reader.join();
    }
    Prompt(const Prompt&) = delete;
    Prompt& operator=(const Prompt&) = delete;

    void type(const std::string& keys) {
        for (size_t done = 0; done < keys.size();) {
            ssize_t put = ::write(terminal, keys.data() + done, keys.size() - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) throw std::runtime_error("cannot type on the terminal");
            done += size_t(put);
        }
    }
    // Ctrl+C, as the terminal's interrupt character.
    void interrupt() { type("\x03"); }

    std::string output() {
        std::lock_guard<std::mutex> lock(shown);
        return screen;
    }
    // Whether `text` has been shown `count` times within `limit`.
    bool shows(const std::string& text, int count, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const std::string now = output();
            int seen = 0;
            for (size_t at = 0; (at = now.find(text, at)) != std::string::npos; at += text.size())
                ++seen;
            if (seen >= count) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
    }

    ProcessState waitFor(std::chrono::milliseconds limit) { return awaitEnd(pid, final, limit); }

    // The processes of the terminal's session other than the shell: what its jobs left behind.
    std::vector<pid_t> leftBehind() {
        std::vector<pid_t> found;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream in(entry.path() / "stat");
            std::string stat((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            // After the command's name in parentheses: state, parent, group, session.
            const size_t closing = stat.rfind(')');
            if (closing == std::string::npos) continue;
            std::istringstream fields(stat.substr(closing + 1));
            std::string state;
            long parent = 0, group = 0, session = 0;
            fields >> state >> parent >> group >> session;
            const pid_t process = pid_t(std::stol(name));
            if (session == pid && process != pid && state != "Z") found.push_back(process);
        }
        return found;
    }
    bool nothingLeftWithin(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!leftBehind().empty()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

  private:
    void killSession() {
        for (pid_t process : leftBehind()) ::kill(process, SIGKILL);
    }

    pid_t pid = 0;
    int terminal = -1;
    ProcessState final = ProcessState::running();
    std::mutex shown;
    std::string screen;
    std::thread reader;
};

class Recipe : public testing_support::TempDirTest {
  protected:
    // The stand-ins: `make` records what it built, one line of the sources' contents per build;
    // the job writes its output at once, the hardest case for a watcher started just before
    // it; `timeout` keeps its meaning but stands a few seconds for any limit asked.
    void SetUp() override {
        dir.makeDirectory("bin");
        std::filesystem::create_symlink(MTIMEWAIT_EXE, dir.at("bin/mtimewait"));
        script("bin/make",
               "{ cat src/*.c src/*.h 2>/dev/null | tr '\\n' ' '; echo; } >> builds.log");
        script("bin/timeout", "shift; exec /usr/bin/timeout 3 \"$@\"");
        script("long-job", "echo new output");
    }

    void script(const std::string& name, const std::string& body) {
        dir.write(name, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(dir.at(name), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
    }

    void file(const std::string& name, const std::string& contents, int64_t time) {
        dir.write(name, contents);
        ASSERT_TRUE(testing_support::setModTime(dir.at(name), time)) << name;
    }

    // A file written again with the time it already has, as a second save in the same second
    // leaves it. Written aside and renamed over: written in place, it would have the time of the
    // write until its time is set back, and a look in between, as a slow machine can make, would
    // see a later second that no save gave it. The name aside matches no recipe's pattern.
    void rewrite(const std::string& name, const std::string& contents, int64_t time) {
        file(name + ".new", contents, time);
        std::error_code failed;
        std::filesystem::rename(dir.at(name + ".new"), dir.at(name), failed);
        ASSERT_FALSE(failed) << name << ": " << failed.message();
    }

    bool exists(const std::string& name) { return std::filesystem::exists(dir.at(name)); }
    std::string contents(const std::string& name) {
        return exists(name) ? dir.read(name) : std::string();
    }
    std::vector<std::string> builds() { return linesOf(contents("builds.log")); }

    // Whether the last build has seen `text` within `limit`.
    bool builtWithin(const std::string& text, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::vector<std::string> made = builds();
            if (!made.empty() && made.back().find(text) != std::string::npos) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
    }

    std::string searchPath() {
        const char* path = std::getenv("PATH");
        return dir.at("bin") + ":" + (path ? path : "/usr/bin:/bin");
    }

    std::unique_ptr<Shell> start(const std::string& recipe) {
        dir.write("recipe.sh", recipe);
        return std::make_unique<Shell>("recipe.sh", dir.path().string(), searchPath());
    }
};

struct Row {
    const char* label;
    // A piece of text that picks the recipe out of the document.
    const char* recipe;
    State state;
    // What a user does once it runs, and what must follow.
    void (*flow)(class RecipeRow&, State, const std::string&);
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.label << nameOf(row.state);
}
void PrintTo(Document document, std::ostream* out) {
    *out << nameOf(document);
}

class RecipeRow : public Recipe, public testing::WithParamInterface<std::tuple<Document, Row>> {
  public:
    // `mtimewait src/main.c logs/*.log && make` and the quoted form: make runs once a log gets
    // a later second, and only then.
    void logs(State state, const std::string& recipe) {
        file("src/main.c", "main", past);
        if (state == State::missing) file("logs/readme.txt", "not a log", past);
        const int64_t written = state == State::justWritten ? now() : past;
        if (state != State::missing) file("logs/a.log", "first", written);
        auto shell = start(recipe);
        ASSERT_EQ(shell->waitFor(settle), ProcessState::running());
        if (state == State::justWritten) {
            SCOPED_TRACE("the log written again in the second it was written");
            rewrite("logs/a.log", "second", written);
            ASSERT_EQ(shell->waitFor(pollWindow), ProcessState::running());
            EXPECT_TRUE(builds().empty());
        }
        SCOPED_TRACE("a log written in a later second");
        if (state == State::missing)
            file("logs/new.log", "new", now());
        else
            file("logs/a.log", "third", std::max(now(), written + 1));
        EXPECT_EQ(shell->waitFor(prompt), ProcessState::exited(0));
        EXPECT_EQ(builds().size(), 1u);
    }

    // The job's output is seen however out.txt started, and no watcher is left behind.
    void startFirst(State state, const std::string& recipe) {
        if (state == State::existing) file("out.txt", "old output\n", past);
        if (state == State::justWritten) file("out.txt", "old output\n", now());
        auto shell = start(recipe);
        EXPECT_EQ(shell->waitFor(recipeSleeps + prompt), ProcessState::exited(0))
            << "the watcher missed the job's write";
        EXPECT_EQ(contents("out.txt"), "new output\n");
        EXPECT_TRUE(shell->groupGoneWithin(prompt));
    }

    // `timeout 60 mtimewait out.txt || echo ...`: quiet after a change, the message without.
    void giveUp(State state, const std::string& recipe) {
        const int64_t written = state == State::justWritten ? now() : past;
        if (state != State::missing) file("out.txt", "old output\n", written);
        auto shell = start(recipe);
        ASSERT_EQ(shell->waitFor(settle), ProcessState::running());
        // Written again in the second of its last write: no change, so the time runs out.
        if (state == State::justWritten)
            rewrite("out.txt", "new output\n", written);
        else
            file("out.txt", "new output\n", now());
        EXPECT_EQ(shell->waitFor(recipeSleeps + prompt), ProcessState::exited(0));
        EXPECT_EQ(contents("shell.out"),
                  state == State::justWritten ? "no change within 60 s\n" : "");
    }

    // No save is lost, and Ctrl+C ends the loop and its watcher.
    void rebuildLoop(State state, const std::string& recipe) {
        const int64_t written = state == State::justWritten ? now() : past;
        file("src/a.c", "v1", written);
        if (state != State::missing) file("src/a.h", "h1", written);
        auto shell = start(recipe);
        if (state == State::justWritten) {
            // Saved again within the same second, as an editor that formats on save does,
            // before the first build.
            std::this_thread::sleep_for(300ms);
            file("src/a.c", "v2", written);
            EXPECT_TRUE(builtWithin("v2", recipeSleeps + prompt)) << "the second save was lost";
        } else {
            ASSERT_TRUE(builtWithin("v1", recipeSleeps + prompt)) << "no first build";
        }
        if (state == State::existing) {
            // Two saves within one second while the watcher waits: the second must be built.
            const int64_t saved = now();
            file("src/a.c", "v2", saved);
            std::this_thread::sleep_for(300ms);
            file("src/a.c", "v3", saved);
            EXPECT_TRUE(builtWithin("v3", recipeSleeps + prompt)) << "the second save was lost";
        }
        if (state == State::missing) {
            file("src/a.h", "h1", now());
            EXPECT_TRUE(builtWithin("h1", recipeSleeps + prompt)) << "the new header was unseen";
        }
        ASSERT_EQ(shell->waitFor(pollWindow), ProcessState::running());
        shell->interrupt();
        EXPECT_EQ(shell->waitFor(prompt), ProcessState::exited(130));
        EXPECT_TRUE(shell->groupGoneWithin(prompt)) << "Ctrl+C left the watcher running";
    }

    // The loop typed at an interactive prompt, in bash and in sh: Ctrl+C, typed while the loop
    // waits for an edit and while it sleeps after one, ends the loop and its watcher and leaves
    // the shell as it was, still reading commands.
    void rebuildAtPrompt(State, const std::string& recipe) {
        const std::vector<std::vector<std::string>> shells = {
            {"/bin/bash", "--norc", "--noprofile", "-i"}, {"/bin/sh", "-i"}};
        for (const auto& shell : shells) {
            if (access(shell[0].c_str(), X_OK) != 0) continue;
            for (bool whileSleeping : {false, true}) {
                SCOPED_TRACE(shell[0] + (whileSleeping ? ": Ctrl+C during the sleep"
                                                       : ": Ctrl+C during the wait"));
                std::filesystem::remove(dir.at("builds.log"));
                file("src/a.c", "v1", past);
                file("src/a.h", "h1", past);
                Prompt user(shell, dir.path().string(), searchPath());
                ASSERT_TRUE(user.shows("prompt$ ", 1, prompt)) << user.output();
                user.type(recipe);
                ASSERT_TRUE(builtWithin("v1", recipeSleeps + prompt)) << user.output();
                if (whileSleeping) {
                    // Seen within a pass; the next watcher is then started and the loop sleeps
                    // for two seconds.
                    file("src/a.c", "v2", now());
                    std::this_thread::sleep_for(1000ms);
                }
                user.interrupt();
                EXPECT_TRUE(user.shows("prompt$ ", 2, prompt)) << "no prompt after Ctrl+C:\n"
                                                               << user.output();
                EXPECT_TRUE(user.nothingLeftWithin(prompt)) << "Ctrl+C left the watcher running:\n"
                                                            << user.output();
                ASSERT_EQ(user.waitFor(pollWindow), ProcessState::running())
                    << "Ctrl+C closed the shell:\n"
                    << user.output();
                user.type("exit 42\n");
                EXPECT_EQ(user.waitFor(prompt), ProcessState::exited(42)) << user.output();
            }
        }
    }
};

void logsFlow(RecipeRow& test, State state, const std::string& recipe) {
    test.logs(state, recipe);
}
void startFirstFlow(RecipeRow& test, State state, const std::string& recipe) {
    test.startFirst(state, recipe);
}
void giveUpFlow(RecipeRow& test, State state, const std::string& recipe) {
    test.giveUp(state, recipe);
}
void rebuildFlow(RecipeRow& test, State state, const std::string& recipe) {
    test.rebuildLoop(state, recipe);
}
void promptFlow(RecipeRow& test, State state, const std::string& recipe) {
    test.rebuildAtPrompt(state, recipe);
}

// The recipe's text in the document: exactly one recipe holds the row's piece of text.
std::string recipeIn(Document document, const char* piece) {
    std::string found;
    int matches = 0;
    for (const std::string& recipe : recipesOf(document)) {
        if (recipe.find(piece) == std::string::npos) continue;
        found = recipe;
        ++matches;
    }
    EXPECT_EQ(matches, 1) << nameOf(document) << ": recipes holding " << piece;
    return found;
}

const Row rows[] = {
    {"ListedLogs", "mtimewait src/main.c logs/*.log && make", State::existing, logsFlow},
    {"ListedLogs", "mtimewait src/main.c logs/*.log && make", State::missing, logsFlow},
    {"ListedLogs", "mtimewait src/main.c logs/*.log && make", State::justWritten, logsFlow},
    {"QuotedPattern", "mtimewait 'logs/*.log' && make", State::existing, logsFlow},
    {"QuotedPattern", "mtimewait 'logs/*.log' && make", State::missing, logsFlow},
    {"QuotedPattern", "mtimewait 'logs/*.log' && make", State::justWritten, logsFlow},
    {"StartFirst", "./long-job > out.txt", State::existing, startFirstFlow},
    {"StartFirst", "./long-job > out.txt", State::missing, startFirstFlow},
    {"StartFirst", "./long-job > out.txt", State::justWritten, startFirstFlow},
    {"Timeout", "timeout 60 mtimewait", State::existing, giveUpFlow},
    {"Timeout", "timeout 60 mtimewait", State::missing, giveUpFlow},
    {"Timeout", "timeout 60 mtimewait", State::justWritten, giveUpFlow},
    {"RebuildLoop", "while true; do\n", State::existing, rebuildFlow},
    {"RebuildLoop", "while true; do\n", State::missing, rebuildFlow},
    {"RebuildLoop", "while true; do\n", State::justWritten, rebuildFlow},
    {"RebuildAtAPrompt", "( trap", State::existing, promptFlow},
};

TEST_P(RecipeRow, EndsAsItsTextSays) {
    const auto& [document, row] = GetParam();
    const std::string recipe = recipeIn(document, row.recipe);
    ASSERT_FALSE(recipe.empty());
    SCOPED_TRACE(recipe);
    row.flow(*this, row.state, recipe);
}

std::string rowName(const testing::TestParamInfo<std::tuple<Document, Row>>& info) {
    const auto& [document, row] = info.param;
    return std::string(nameOf(document)) + "_" + row.label + nameOf(row.state);
}

INSTANTIATE_TEST_SUITE_P(Table, RecipeRow,
                         testing::Combine(testing::Values(Document::readme, Document::manual),
                                          testing::ValuesIn(rows)),
                         rowName);

// A recipe added to either document without rows here would go untested.
TEST(Recipes, EveryRecipeHasRows) {
    for (Document document : {Document::readme, Document::manual}) {
        std::vector<std::string> recipes = recipesOf(document);
        EXPECT_FALSE(recipes.empty()) << nameOf(document);
        for (const std::string& recipe : recipes) {
            bool covered = false;
            for (const Row& row : rows) covered = covered || recipe.find(row.recipe) != recipe.npos;
            EXPECT_TRUE(covered) << nameOf(document) << " recipe without rows:\n" << recipe;
        }
    }
}

} // namespace
