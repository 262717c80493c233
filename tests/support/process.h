// Running another program from a test: start it, wait for it with a time limit, stop it.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/platform.h"

namespace testing_support {

struct ProcessState {
    enum class Kind { running, exited, signalled };
    Kind kind = Kind::running;
    // The exit code for `exited`, the signal number for `signalled`, 0 while running.
    uint32_t value = 0;

    static ProcessState running() { return {}; }
    static ProcessState exited(uint32_t code) { return {Kind::exited, code}; }
    static ProcessState signalled(int signal) { return {Kind::signalled, uint32_t(signal)}; }

    bool operator==(const ProcessState&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ProcessState& state) {
    switch (state.kind) {
    case ProcessState::Kind::running:
        return out << "still running";
    case ProcessState::Kind::exited:
        return out << "exited with " << state.value;
    case ProcessState::Kind::signalled:
        return out << "killed by signal " << state.value;
    }
    return out;
}

// One child process. A process still running when its object goes away is killed and reaped,
// so a failed assertion never leaves a program behind.
class Process {
  public:
    // Starts `program` with `arguments` (argv[1] onwards, passed byte for byte) in
    // `workingDirectory`; on Windows the arguments are read as UTF-8 and passed as characters.
    // Throws std::runtime_error when the program cannot be started.
    Process(const std::string& program, const std::vector<std::string>& arguments,
            const std::string& workingDirectory);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // The state once the process ends, or `running` if it has not ended within `limit`.
    ProcessState waitFor(std::chrono::milliseconds limit);
    // True when the process has not ended after waiting `limit` for it to end.
    bool runningAfter(std::chrono::milliseconds limit) {
        return waitFor(limit) == ProcessState::running();
    }
    // Sends SIGINT; exists on Linux only.
    void interrupt();
    // Ends the process forcibly and waits for it to be gone.
    void kill();

  private:
    // A pid on Linux, a process HANDLE on Windows.
    intptr_t native = 0;
    // Kept once the process has ended, since it can be collected only once.
    ProcessState final = ProcessState::running();
};

} // namespace testing_support
