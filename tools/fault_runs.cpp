// Runs the program again and again with fail_call.so preloaded, one call failing at a time, and
// checks that every run ends quietly: with 0 after a real change, or with 8 (not enough memory),
// never with 0 before the change, by a signal, or with anything printed.
//
//   fault_runs PROGRAM FAIL_CALL_SO
//
// A first run only counts the calls; the runs that follow fail malloc and calloc once at each
// use of a whole run, and from each use on (sampled where a run makes many), and fstatat, openat
// and getdents64 once at each use up to the end of the second pass, with EIO, ENOMEM, EMFILE,
// ENFILE, EACCES (a directory that may be searched but not listed) and EINTR. A directory's
// listing refused with EACCES makes a name there in another letter case missing for that look,
// so that it appears, a change, at the next: the one exit with 0 before the change allowed.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <signal.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" {
#include "fail_call.h"
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr time_t base = 3000000000;

std::string program;
std::string injector;

// One run's fault: nothing when `call` is negative.
struct Fault {
    int call = -1;
    unsigned long at = 0;
    bool from = false;
    int error = 0;
};

std::string describe(const Fault& fault) {
    if (fault.call < 0) return "no fault";
    std::string text = std::string(callNames[fault.call]) +
                       (fault.from ? " from use " : " at use ") + std::to_string(fault.at);
    if (fault.error != 0) text += std::string(" with ") + strerrordesc_np(fault.error);
    return text;
}

bool setTime(const std::string& path, time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// The names watched: one as stored, one in another letter case (a directory read), a missing
// one (another), a pattern (a listing), and a file in a directory both typed in another case (a
// walk, which allocates on every look). The file that changes is the last two's, found only by
// looks that allocate: memory that runs out for good must end the run with 8, not leave it
// blind to the change.
const char* const names[] = {"watched", "OTHER.txt", "missing.txt", "logs/*.log", "LOGS/B.LOG"};
const char* const changed = "logs/b.log";

// A directory of its own per slot, set up afresh for each run.
struct Slot {
    std::string directory;
    FailCounts* counts = nullptr;
    pid_t pid = 0;
    Fault fault;
    Clock::time_point started;
    bool changed = false;
    Clock::time_point changedAt;
};

bool prepare(Slot& slot) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::remove(slot.directory + "/watched", ignored);
    fs::remove(slot.directory + "/output", ignored);
    fs::create_directories(slot.directory + "/logs");
    for (const char* file : {"watched", "other.txt", "logs/b.log"}) {
        const std::string path = slot.directory + "/" + file;
        FILE* made = std::fopen(path.c_str(), "w");
        if (made == nullptr) return false;
        std::fclose(made);
        if (!setTime(path, base)) return false;
    }
    std::memset(slot.counts, 0, sizeof *slot.counts);
    return true;
}

bool start(Slot& slot, const Fault& fault) {
    if (!prepare(slot)) return false;
    slot.fault = fault;
    slot.changed = false;
    slot.started = Clock::now();
    slot.pid = fork();
    if (slot.pid < 0) return false;
    if (slot.pid == 0) {
        if (chdir(slot.directory.c_str()) != 0) _exit(127);
        const int output = open("output", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int nothing = open("/dev/null", O_RDONLY);
        if (output < 0 || nothing < 0) _exit(127);
        dup2(nothing, 0);
        dup2(output, 1);
        dup2(output, 2);
        std::vector<std::string> environment = {"LD_PRELOAD=" + injector,
                                                "FAIL_COUNTS=" + slot.directory + "/counts"};
        if (fault.call >= 0) {
            environment.push_back(std::string("FAIL_CALL=") + callNames[fault.call]);
            environment.push_back("FAIL_AT=" + std::to_string(fault.at));
            if (fault.from) environment.push_back("FAIL_FROM=1");
            if (fault.error != 0)
                environment.push_back("FAIL_ERRNO=" + std::to_string(fault.error));
        }
        for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
        std::vector<char*> arguments = {const_cast<char*>(program.c_str())};
        for (const char* name : names) arguments.push_back(const_cast<char*>(name));
        arguments.push_back(nullptr);
        execv(program.c_str(), arguments.data());
        _exit(127);
    }
    return true;
}

// What a group of runs came to.
struct Tally {
    unsigned long runs = 0, zeroAfterChange = 0, eight = 0, listedLater = 0;
    unsigned long aborts = 0, outputLines = 0, falseExits = 0, otherFailures = 0;
    std::vector<std::string> problems;
};

unsigned long linesIn(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return 0;
    unsigned long lines = 0, bytes = 0;
    int last = '\n';
    for (int c; (c = std::fgetc(file)) != EOF; last = c, ++bytes)
        if (c == '\n') ++lines;
    std::fclose(file);
    return bytes == 0 ? 0 : lines + (last != '\n');
}

std::string firstLine(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return "";
    char line[200] = "";
    if (std::fgets(line, sizeof line, file) == nullptr) line[0] = '\0';
    std::fclose(file);
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

void judge(Slot& slot, int status, Tally& tally) {
    ++tally.runs;
    const unsigned long lines = linesIn(slot.directory + "/output");
    std::string problem;
    if (lines > 0) {
        tally.outputLines += lines;
        problem = "printed " + std::to_string(lines) + " line(s)";
    }
    if (WIFSIGNALED(status)) {
        ++tally.aborts;
        problem = std::string("killed by ") + sigabbrev_np(WTERMSIG(status));
    } else if (WEXITSTATUS(status) == 8) {
        ++tally.eight;
    } else if (WEXITSTATUS(status) == 0 && slot.changed) {
        ++tally.zeroAfterChange;
    } else if (WEXITSTATUS(status) == 0 && slot.fault.error == EACCES &&
               (slot.fault.call == callOpenat || slot.fault.call == callGetdents64)) {
        ++tally.listedLater;
    } else if (WEXITSTATUS(status) == 0) {
        ++tally.falseExits;
        problem = "exited 0 before any change";
    } else {
        ++tally.otherFailures;
        problem = "exited " + std::to_string(WEXITSTATUS(status));
    }
    if (!problem.empty() && tally.problems.size() < 10) {
        problem = describe(slot.fault) + ": " + problem;
        if (lines > 0) problem += ": " + firstLine(slot.directory + "/output");
        tally.problems.push_back(problem);
    }
}

// Runs every fault of `faults`, as many at once as there are slots.
Tally runAll(std::vector<Slot>& slots, const std::vector<Fault>& faults) {
    Tally tally;
    size_t next = 0, running = 0;
    for (;;) {
        for (Slot& slot : slots) {
            if (slot.pid == 0 && next < faults.size()) {
                if (!start(slot, faults[next++])) {
                    ++tally.otherFailures;
                    tally.problems.push_back("could not start a run");
                    continue;
                }
                ++running;
            }
        }
        if (running == 0) return tally;
        std::this_thread::sleep_for(2ms);
        const Clock::time_point now = Clock::now();
        for (Slot& slot : slots) {
            if (slot.pid == 0) continue;
            int status = 0;
            const pid_t ended = waitpid(slot.pid, &status, WNOHANG);
            if (ended == slot.pid) {
                judge(slot, status, tally);
                slot.pid = 0;
                --running;
                continue;
            }
            // The second sleep comes after two passes that followed the baseline: a change the
            // program must see, made only now.
            if (!slot.changed && __atomic_load_n(&slot.counts->sleeps, __ATOMIC_ACQUIRE) >= 2) {
                setTime(slot.directory + "/" + changed, base + 1);
                slot.changed = true;
                slot.changedAt = now;
            }
            const bool late = slot.changed ? now - slot.changedAt > 5s : now - slot.started > 5s;
            if (late) {
                kill(slot.pid, SIGKILL);
                waitpid(slot.pid, &status, 0);
                ++tally.runs;
                ++tally.otherFailures;
                if (tally.problems.size() < 10)
                    tally.problems.push_back(describe(slot.fault) +
                                             (slot.changed ? ": did not see the change"
                                                           : ": never settled into its watch"));
                slot.pid = 0;
                --running;
            }
        }
    }
}

// Every use from 1 to `count`, or, past 300 of them, the first 200 and 100 more spread evenly
// over the rest, the last included.
std::vector<unsigned long> usesToTry(unsigned long count) {
    std::vector<unsigned long> uses;
    if (count <= 300) {
        for (unsigned long use = 1; use <= count; ++use) uses.push_back(use);
        return uses;
    }
    for (unsigned long use = 1; use <= 200; ++use) uses.push_back(use);
    for (unsigned long step = 1; step <= 100; ++step)
        uses.push_back(200 + (count - 200) * step / 100);
    return uses;
}

std::string span(const std::vector<unsigned long>& uses) {
    if (uses.empty()) return "none";
    std::string text = std::to_string(uses.front()) + ".." + std::to_string(uses.back());
    if (uses.size() != uses.back() - uses.front() + 1) text += ", sampled";
    return text + " (" + std::to_string(uses.size()) + " uses)";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fault_runs PROGRAM FAIL_CALL_SO\n");
        return 2;
    }
    program = std::filesystem::absolute(argv[1]).string();
    injector = std::filesystem::absolute(argv[2]).string();
    char pattern[] = "/tmp/fault-runs-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string work = pattern;

    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    std::vector<Slot> slots(std::min(16u, cores));
    for (size_t i = 0; i < slots.size(); ++i) {
        Slot& slot = slots[i];
        slot.directory = work + "/slot" + std::to_string(i);
        std::filesystem::create_directories(slot.directory);
        const std::string countsFile = slot.directory + "/counts";
        const int fd = open(countsFile.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ftruncate(fd, sizeof(FailCounts)) != 0) return 1;
        void* shared = mmap(nullptr, sizeof(FailCounts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (shared == MAP_FAILED) return 1;
        slot.counts = static_cast<FailCounts*>(shared);
    }

    // The counting run: what a short run (start, baseline, passes, change, exit) uses.
    std::vector<Slot> one(slots.begin(), slots.begin() + 1);
    Tally counting = runAll(one, {Fault{}});
    const FailCounts measured = *slots[0].counts;
    bool ok = counting.runs == 1 && counting.zeroAfterChange == 1;
    // Each line that starts "check " is one check in the test command's totals.
    std::printf("check %s: a run without faults ends 0 after the change; it used",
                ok ? "passed" : "FAILED");
    for (int kind = 0; kind < callKinds; ++kind)
        std::printf(" %s %lu (%lu by the end of the second pass)%s", callNames[kind],
                    measured.uses[kind], measured.usesAtSleep[1][kind],
                    kind + 1 < callKinds ? "," : "\n");
    if (!ok) return 1;

    struct Group {
        std::string label;
        std::vector<Fault> faults;
    };
    std::vector<Group> groups;
    for (int kind : {callMalloc, callCalloc}) {
        // A use past the counted ones too: a run that takes a different road may make more.
        const std::vector<unsigned long> uses = usesToTry(measured.uses[kind] + 1);
        for (bool from : {false, true}) {
            Group group{
                std::string(callNames[kind]) +
                    (from ? " failing from use N on, N = " : " failing once at use N, N = ") +
                    span(uses),
                {}};
            for (unsigned long use : uses) group.faults.push_back({kind, use, from, 0});
            groups.push_back(group);
        }
    }
    for (int kind : {callFstatat, callOpenat, callGetdents64}) {
        const std::vector<unsigned long> uses = usesToTry(measured.usesAtSleep[1][kind]);
        Group group{std::string(callNames[kind]) +
                        " failing once with EIO, ENOMEM, EMFILE, ENFILE, EACCES and EINTR at use N "
                        "(baseline and two passes), N = " +
                        span(uses),
                    {}};
        for (unsigned long use : uses)
            for (int error : {EIO, ENOMEM, EMFILE, ENFILE, EACCES, EINTR})
                group.faults.push_back({kind, use, false, error});
        groups.push_back(group);
    }

    unsigned long failures = 0;
    for (const Group& group : groups) {
        const Tally tally = runAll(slots, group.faults);
        const unsigned long groupFailures =
            tally.aborts + tally.falseExits + tally.otherFailures + (tally.outputLines > 0 ? 1 : 0);
        std::printf(
            "check %s: %s: %lu runs, %lu ended 0 after the change, %lu ended 8, %lu ended 0 "
            "on a name a refused listing had missed; %lu aborts or signal deaths, %lu "
            "lines of output, %lu exits with 0 before a change, %lu other failures\n",
            groupFailures == 0 ? "passed" : "FAILED", group.label.c_str(), tally.runs,
            tally.zeroAfterChange, tally.eight, tally.listedLater, tally.aborts, tally.outputLines,
            tally.falseExits, tally.otherFailures);
        for (const std::string& problem : tally.problems)
            std::printf("  FAILED: %s\n", problem.c_str());
        failures += groupFailures;
    }
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
    return failures == 0 ? 0 : 1;
}
