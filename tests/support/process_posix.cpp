// Child processes through posix_spawn and waitpid.
#include "tests/support/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testing_support {

namespace {

ProcessState stateFromStatus(int status) {
    if (WIFSIGNALED(status)) return ProcessState::signalled(WTERMSIG(status));
    return ProcessState::exited(uint32_t(WEXITSTATUS(status)));
}

} // namespace

Process::Process(const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& workingDirectory) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) throw std::runtime_error("spawn actions");
    // The child changes directory itself: the test process's own directory is shared by every
    // test running in it and must stay put. One component at a time, so that a directory deeper
    // than the kernel takes in one path can be entered too.
    int error = 0;
    std::vector<std::string> steps;
    for (size_t start = 0; start <= workingDirectory.size();) {
        size_t end = workingDirectory.find('/', start);
        if (end == std::string::npos) end = workingDirectory.size();
        if (end == 0)
            steps.push_back("/");
        else if (end > start)
            steps.push_back(workingDirectory.substr(start, end - start));
        start = end + 1;
    }
    for (const std::string& step : steps) {
        if (error == 0) error = posix_spawn_file_actions_addchdir_np(&actions, step.c_str());
    }
    pid_t pid = 0;
    if (error == 0)
        error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
    native = pid;
}

Process::~Process() {
    if (final == ProcessState::running()) kill();
}

ProcessState Process::waitFor(std::chrono::milliseconds limit) {
    if (final != ProcessState::running()) return final;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t result = waitpid(pid_t(native), &status, WNOHANG);
        if (result == pid_t(native)) {
            final = stateFromStatus(status);
            return final;
        }
        if (result < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
        if (std::chrono::steady_clock::now() >= deadline) return ProcessState::running();
        // Polling keeps this free of SIGCHLD handlers, which would reach every test's children.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void Process::interrupt() {
    if (final == ProcessState::running()) ::kill(pid_t(native), SIGINT);
}

void Process::kill() {
    if (final != ProcessState::running()) return;
    ::kill(pid_t(native), SIGKILL);
    int status = 0;
    while (waitpid(pid_t(native), &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    final = stateFromStatus(status);
}

} // namespace testing_support
