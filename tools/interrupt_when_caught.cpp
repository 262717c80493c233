// Sends SIGINT to a process the moment it catches that signal, and not before:
//
//   interrupt_when_caught PID PROGRAM
//
// PROGRAM is the executable the process must be running (the shell that starts it catches the
// signal too). Exits 0 when the signal was sent, 1 when the process ended or became a zombie
// first. The window between a handler's installation and the end of the program it guards is a
// millisecond or so, which a shell loop over /proc misses; a shell's `read` also takes a status
// file in pieces, each of which the kernel may generate afresh.
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// The whole status file in one read, so that every field comes from the same moment.
bool readStatus(const std::string& path, char (&buffer)[4096]) {
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return false;
    ssize_t length = read(descriptor, buffer, sizeof buffer - 1);
    close(descriptor);
    if (length <= 0) return false;
    buffer[length] = '\0';
    return true;
}

bool runs(const std::string& exeLink, const char* program) {
    char target[PATH_MAX];
    ssize_t length = readlink(exeLink.c_str(), target, sizeof target - 1);
    if (length <= 0) return false;
    target[length] = '\0';
    return std::strcmp(target, program) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: interrupt_when_caught PID PROGRAM\n");
        return 2;
    }
    const pid_t pid = pid_t(std::atoi(argv[1]));
    const std::string proc = "/proc/" + std::string(argv[1]);
    char status[4096];
    while (readStatus(proc + "/status", status)) {
        const char* state = std::strstr(status, "\nState:\t");
        const char* caught = std::strstr(status, "\nSigCgt:\t");
        if (state == nullptr || caught == nullptr || state[8] == 'Z') return 1;
        if ((std::strtoull(caught + 9, nullptr, 16) & (1ull << (SIGINT - 1))) != 0 &&
            runs(proc + "/exe", argv[2]))
            return kill(pid, SIGINT) == 0 ? 0 : 1;
    }
    return 1;
}
