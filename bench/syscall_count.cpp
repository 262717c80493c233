// System calls counted by strace -c for a child command.
#include "bench/syscall_count.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/bare_fs.h"

namespace bench {

// Counts a command's system calls by running it under strace and reading back the summary table
// strace writes to a temporary directory. The forked child becomes strace, while the parent waits,
// parses the table into a map from call name to count and removes the directory. A separate name
// test tells which calls look up a path.
std::map<std::string, long> countSystemCalls(const std::vector<std::string>& arguments) {
    const std::string directory = makeTempDirectory("mtimewait-strace-");
    if (directory.empty()) return {};
    const std::string summary = directory + "/summary";
    std::vector<std::string> command = {"strace", "-f", "-c", "-o", summary, "--"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `command`, which must stay unchanged until execvp
    // has used them.
    for (std::string& argument : command) argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::map<std::string, long> calls;
    const pid_t child = ::fork();
    if (child == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    // strace exits with the traced command's own status, so a failing command leaves the map
    // empty, as does the 127 of a failed exec.
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
        WEXITSTATUS(status) == 0) {
        // "% time  seconds  usecs/call  calls  [errors]  syscall": the calls are the fourth
        // field and the name the last, whether or not the errors column is filled.
        std::ifstream in(summary);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::vector<std::string> words;
            for (std::string word; fields >> word;) words.push_back(word);
            // A call's row has at least five words, six when its errors column is filled.
            if (words.size() < 5 || words.back() == "total" || words[0].front() == '%' ||
                words[0].front() == '-')
                continue;
            // The row "12.50 0.000100 5 20 2 openat" adds 20 to openat.
            calls[words.back()] += std::strtol(words[3].c_str(), nullptr, 10);
        }
    }
    removeTree(directory);
    return calls;
}

bool isPathLookup(const std::string& name) {
    static const char* const lookups[] = {
        "stat",    "lstat",    "newfstatat", "fstatat64", "statx",     "open",      "openat",
        "openat2", "readlink", "readlinkat", "access",    "faccessat", "faccessat2"};
    for (const char* lookup : lookups)
        if (name == lookup) return true;
    return false;
}

} // namespace bench
