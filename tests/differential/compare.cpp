// The differential run of a range of seeds: each seed's fixture made twice, the Linux build of
// the call sequence run on one and the Windows build under Wine on the other at the same time,
// and their transcripts compared line by line. A difference that the table of excused
// differences does not explain fails the run, and is printed with its seed, the calls up to it
// and both lines.
//
//   differential_compare TABLE WORK LINUX_EXE WINDOWS_EXE FIRST COUNT CALLS [SECONDS]
//
// runs the COUNT seeds from FIRST; with SECONDS, range after range of COUNT seeds from FIRST on,
// until that many seconds have passed (MTIMEWAIT_DIFFERENTIAL_SECONDS in the environment, when
// SECONDS is "env").
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/differential/fixture_making_posix.h"

extern char** environ;

namespace differential {
namespace {

// ---- the table of excused differences ---------------------------------------------------------

struct Excuse {
    std::string name;
    std::string group;
    std::regex call;
    std::regex linux;
    std::regex windows;
    std::string as;
    enum class After { automatic, same, slot, handles, end } after = After::automatic;
    std::string why;
    // Checked on lines that agree too: a call of this shape can part the two runs silently, as
    // when each side makes a file, under another name.
    bool always = false;
    unsigned used = 0;
    unsigned parted = 0; // of those, the times it ended its seed's comparison
};

bool readTable(const std::string& path, std::vector<Excuse>& table, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string text;
    unsigned number = 0;
    std::map<std::string, std::string> fields;
    auto finish = [&]() -> bool {
        if (fields.empty()) return true;
        for (const char* key : {"row", "group", "call", "linux", "windows", "why"})
            if (!fields.count(key)) {
                error = path + ": the row before line " + std::to_string(number) + " has no " + key;
                return false;
            }
        Excuse excuse;
        try {
            excuse.call = std::regex(fields["call"]);
            excuse.linux = std::regex(fields["linux"]);
            excuse.windows = std::regex(fields["windows"]);
        } catch (const std::regex_error& bad) {
            error = path + ": row " + fields["row"] + ": " + bad.what();
            return false;
        }
        excuse.name = fields["row"];
        excuse.group = fields["group"];
        excuse.as = fields.count("as") ? fields["as"] : "";
        const std::string after = fields.count("after") ? fields["after"] : "auto";
        if (after == "auto")
            excuse.after = Excuse::After::automatic;
        else if (after == "same")
            excuse.after = Excuse::After::same;
        else if (after == "slot")
            excuse.after = Excuse::After::slot;
        else if (after == "handles")
            excuse.after = Excuse::After::handles;
        else if (after == "end")
            excuse.after = Excuse::After::end;
        else {
            error =
                path + ": row " + excuse.name + ": after must be auto, same, slot, handles or end";
            return false;
        }
        excuse.why = fields["why"];
        excuse.always = fields.count("when") && fields["when"] == "always";
        table.push_back(std::move(excuse));
        fields.clear();
        return true;
    };
    while (std::getline(in, text)) {
        ++number;
        if (text.empty() || text[0] == '#') continue;
        const size_t colon = text.find(':');
        if (colon == std::string::npos) {
            error = path + ":" + std::to_string(number) + ": no key";
            return false;
        }
        const std::string key = text.substr(0, colon);
        std::string value = text.substr(colon + 1);
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        if (key == "row" && !finish()) return false;
        if (key == "why" && fields.count("why"))
            fields["why"] += " " + value;
        else
            fields[key] = value;
    }
    return finish();
}

// ---- running both sides -----------------------------------------------------------------------

pid_t start(const std::vector<std::string>& command, const std::string& output,
            const std::string& errors) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char*> arguments;
    for (const std::string& argument : command)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit status, or -1 after `seconds` (the process is then killed), or -2 for a signal.
int finish(pid_t pid, std::chrono::steady_clock::time_point deadline, int& signal) {
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFSIGNALED(status)) {
                signal = WTERMSIG(status);
                return -2;
            }
            return WEXITSTATUS(status);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(20000);
    }
}

std::string tail(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string text;
    while (std::getline(in, text)) lines.push_back(text);
    std::string shown;
    for (size_t i = lines.size() > 20 ? lines.size() - 20 : 0; i < lines.size(); ++i)
        shown += "    " + lines[i] + "\n";
    return shown;
}

// The lines of each seed's transcript.
std::map<uint64_t, std::vector<std::string>> transcripts(const std::string& path) {
    std::map<uint64_t, std::vector<std::string>> bySeed;
    std::ifstream in(path);
    std::string text;
    std::vector<std::string>* current = nullptr;
    while (std::getline(in, text)) {
        if (!text.empty() && text.back() == '\r') text.pop_back(); // the C run-time's text mode
        if (text.compare(0, 8, "== seed ") == 0) {
            current = &bySeed[std::strtoull(text.c_str() + 8, nullptr, 10)];
            continue;
        }
        if (current) current->push_back(text);
    }
    return bySeed;
}

// ---- comparing --------------------------------------------------------------------------------

struct Split {
    std::string call;
    std::string result;
};

Split split(const std::string& line) {
    const size_t arrow = line.find(" => ");
    if (arrow == std::string::npos) return {line, ""};
    return {line.substr(0, arrow), line.substr(arrow + 4)};
}

// The handles a line names (h3, f12), in its call or its result.
std::set<std::string> slotsNamed(const std::string& text) {
    static const std::regex slot("\\b[hf][0-9]+\\b");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), slot);
         it != std::sregex_iterator(); ++it)
        names.insert(it->str());
    return names;
}

// What an excused difference leaves different, when its row does not say: a file handle or a
// current directory that only one side has can change everything after it; a search that only
// one side has, only what is asked of it.
Excuse::After consequence(const Split& l, const Split& w) {
    static const std::regex made("^[hf][0-9]+ ");
    const bool handle = std::regex_search(l.result, made) || std::regex_search(w.result, made);
    if (l.call.find(" CreateFileA(") != std::string::npos)
        return handle ? Excuse::After::end : Excuse::After::same;
    if (l.call.find(" SetCurrentDirectoryA(") != std::string::npos)
        return l.result.compare(0, 4, "TRUE") == 0 || w.result.compare(0, 4, "TRUE") == 0
                   ? Excuse::After::end
                   : Excuse::After::same;
    return handle ? Excuse::After::slot : Excuse::After::same;
}

struct SeedVerdict {
    bool differs = false;
    size_t line = 0;
    unsigned compared = 0;
    unsigned consequences = 0;
    bool ended = false;
};

SeedVerdict compareSeed(const std::vector<std::string>& linux,
                        const std::vector<std::string>& windows, std::vector<Excuse>& table) {
    SeedVerdict verdict;
    std::set<std::string> tainted;
    // The handles of one named event, by its name: what is uncertain of one is of them all.
    std::map<std::string, std::set<std::string>> eventHandles;
    std::map<std::string, std::string> eventOf;
    const auto taint = [&](const std::string& name) {
        const auto named = eventOf.find(name);
        if (named == eventOf.end()) {
            tainted.insert(name);
            return;
        }
        for (const std::string& alias : eventHandles[named->second]) tainted.insert(alias);
    };
    static const std::regex namedEvent("^\\d+ CreateEventA\\(\\d, \\d, (\"[^\"]*\")\\)$");
    static const std::regex eventMade("^(h[0-9]+) ");
    const auto noteEvent = [&](const Split& l, const Split& w) {
        std::smatch name, made;
        if (!std::regex_search(l.call, name, namedEvent) || l.result != w.result ||
            !std::regex_search(l.result, made, eventMade))
            return;
        std::set<std::string>& handles = eventHandles[name[1].str()];
        bool uncertain = false;
        for (const std::string& handle : handles) uncertain = uncertain || tainted.count(handle);
        handles.insert(made[1].str());
        eventOf[made[1].str()] = name[1].str();
        if (uncertain) tainted.insert(made[1].str());
    };
    // The rows checked on every line, whether it differs or not: true when one parts the runs;
    // one that sets the slot made aside (a search both began alike that goes on otherwise)
    // marks it.
    const auto partsAlways = [&](const Split& l, const Split& w) {
        for (Excuse& excuse : table) {
            if (!excuse.always || !std::regex_search(l.call, excuse.call) ||
                !std::regex_search(l.result, excuse.linux) ||
                !std::regex_search(w.result, excuse.windows))
                continue;
            const Excuse::After after =
                excuse.after == Excuse::After::automatic ? consequence(l, w) : excuse.after;
            if (after == Excuse::After::end) {
                ++excuse.used;
                ++excuse.parted;
                return true;
            }
            if (after == Excuse::After::slot) {
                ++excuse.used;
                for (const std::string& name : slotsNamed(l.result)) taint(name);
                return false;
            }
        }
        return false;
    };
    const size_t lines = std::max(linux.size(), windows.size());
    for (size_t i = 0; i < lines; ++i) {
        if (i >= linux.size() || i >= windows.size()) {
            verdict.differs = true;
            verdict.line = i;
            return verdict;
        }
        ++verdict.compared;
        const Split l = split(linux[i]);
        const Split w = split(windows[i]);
        noteEvent(l, w);
        if (linux[i] == windows[i]) {
            if (partsAlways(l, w)) {
                verdict.ended = true;
                return verdict;
            }
            continue;
        }
        if (l.call != w.call) {
            verdict.differs = true;
            verdict.line = i;
            return verdict;
        }
        bool follows = false;
        for (const std::string& name : slotsNamed(l.call))
            if (tainted.count(name)) follows = true;
        if (follows) {
            // What it did to the other handles it names (a wait that took an event on one side
            // alone) is just as uncertain.
            for (const std::string& name : slotsNamed(linux[i] + " " + windows[i])) taint(name);
            ++verdict.consequences;
            continue;
        }
        // Each row that fits both lines rewrites the part it excuses; the rest must agree.
        std::string lr = l.result, wr = w.result;
        std::vector<Excuse*> applied;
        for (Excuse& excuse : table) {
            if (!std::regex_search(l.call, excuse.call) || !std::regex_search(lr, excuse.linux) ||
                !std::regex_search(wr, excuse.windows))
                continue;
            lr = std::regex_replace(lr, excuse.linux, excuse.as);
            wr = std::regex_replace(wr, excuse.windows, excuse.as);
            applied.push_back(&excuse);
            if (lr == wr) break;
        }
        if (lr != wr) {
            verdict.differs = true;
            verdict.line = i;
            return verdict;
        }
        bool ends = false;
        for (Excuse* excuse : applied) {
            ++excuse->used;
            const Excuse::After after =
                excuse->after == Excuse::After::automatic ? consequence(l, w) : excuse->after;
            if (after == Excuse::After::end && !ends) {
                ends = true;
                ++excuse->parted;
            }
            if (after == Excuse::After::slot)
                for (const std::string& name : slotsNamed(l.result + " " + w.result)) taint(name);
            if (after == Excuse::After::handles)
                for (const std::string& name : slotsNamed(l.call)) taint(name);
        }
        if (ends || partsAlways(l, w)) {
            verdict.ended = true;
            return verdict;
        }
    }
    return verdict;
}

struct Totals {
    unsigned seeds = 0;
    unsigned long calls = 0;
    unsigned ended = 0;
    unsigned consequences = 0;
    unsigned failedSeeds = 0;
};

std::string windowsPath(const std::string& path) {
    std::string converted = "Z:" + path;
    for (char& c : converted)
        if (c == '/') c = '\\';
    return converted;
}

// One range of seeds; false when it found an unexcused difference or a side failed.
bool runRange(const std::string& work, const std::string& linuxExe, const std::string& windowsExe,
              uint64_t first, uint64_t count, unsigned calls, std::vector<Excuse>& table,
              Totals& totals, bool& reported) {
    const uint64_t last = first + count - 1;
    const std::string range = work + "/" + std::to_string(first) + "-" + std::to_string(last);
    // The two sides' directories have names whose lengths differ by the two characters of the
    // drive (Z:), so that the full paths of both are as long, and MAX_PATH falls alike.
    const std::string linuxSide = range + "/lnx__", windowsSide = range + "/win";
    const std::string wipe = "rm -rf '" + range + "'";
    if (std::system(wipe.c_str()) != 0 || (mkdir(work.c_str(), 0755) != 0 && errno != EEXIST) ||
        mkdir(range.c_str(), 0755) != 0 || mkdir(linuxSide.c_str(), 0755) != 0 ||
        mkdir(windowsSide.c_str(), 0755) != 0) {
        std::printf("cannot make %s: %s\n", range.c_str(), std::strerror(errno));
        return false;
    }
    for (uint64_t seed = first; seed <= last; ++seed) {
        std::string error;
        if (!makeFixture(linuxSide, seed, error) || !makeFixture(windowsSide, seed, error)) {
            std::printf("seed %llu: %s\n", (unsigned long long)seed, error.c_str());
            return false;
        }
    }
    const std::string firstText = std::to_string(first), lastText = std::to_string(last),
                      callsText = std::to_string(calls);
    const pid_t linuxRun = start({linuxExe, linuxSide, firstText, lastText, callsText},
                                 range + "/linux.txt", range + "/linux.err");
    const pid_t windowsRun =
        start({"wine", windowsExe, windowsPath(windowsSide), firstText, lastText, callsText},
              range + "/windows.txt", range + "/windows.err");
    if (linuxRun < 0 || windowsRun < 0) {
        std::printf("cannot start a side\n");
        return false;
    }
    // A call that never returns is a fault of its own.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(60 + count * calls / 1000);
    int linuxSignal = 0, windowsSignal = 0;
    const int linuxStatus = finish(linuxRun, deadline, linuxSignal);
    const int windowsStatus = finish(windowsRun, deadline, windowsSignal);
    bool good = true;
    for (auto [name, status, signal, log] :
         {std::tuple{"Linux", linuxStatus, linuxSignal, range + "/linux"},
          std::tuple{"Windows", windowsStatus, windowsSignal, range + "/windows"}}) {
        if (status == 0) continue;
        good = false;
        if (status == -1)
            std::printf("seeds %s: the %s side hung; killed\n", range.c_str(), name);
        else if (status == -2)
            std::printf("seeds %s: the %s side ended by signal %d\n", range.c_str(), name, signal);
        else
            std::printf("seeds %s: the %s side exited with %d\n", range.c_str(), name, status);
        std::printf("  its last lines:\n%s  its errors:\n%s", tail(log + ".txt").c_str(),
                    tail(log + ".err").c_str());
    }
    const auto linux = transcripts(range + "/linux.txt");
    const auto windows = transcripts(range + "/windows.txt");
    for (uint64_t seed = first; seed <= last; ++seed) {
        const auto l = linux.find(seed), w = windows.find(seed);
        static const std::vector<std::string> none;
        const std::vector<std::string>& ls = l == linux.end() ? none : l->second;
        const std::vector<std::string>& ws = w == windows.end() ? none : w->second;
        const SeedVerdict verdict = compareSeed(ls, ws, table);
        ++totals.seeds;
        totals.calls += verdict.compared;
        totals.consequences += verdict.consequences;
        if (verdict.ended) ++totals.ended;
        if (!verdict.differs) continue;
        good = false;
        ++totals.failedSeeds;
        if (reported) {
            std::printf("seed %llu also differs, at call %zu:\n  Linux:   %s\n  Windows: %s\n",
                        (unsigned long long)seed, verdict.line + 1,
                        verdict.line < ls.size() ? ls[verdict.line].c_str() : "(none)",
                        verdict.line < ws.size() ? ws[verdict.line].c_str() : "(none)");
            continue;
        }
        reported = true;
        std::printf("seed %llu: the first difference, at call %zu (transcripts in %s)\n",
                    (unsigned long long)seed, verdict.line + 1, range.c_str());
        std::printf("calls up to it:\n");
        for (size_t i = 0; i < verdict.line && i < ls.size(); ++i)
            std::printf("    %s\n", split(ls[i]).call.c_str());
        std::printf("Linux:   %s\n",
                    verdict.line < ls.size() ? ls[verdict.line].c_str() : "(none)");
        std::printf("Windows: %s\n",
                    verdict.line < ws.size() ? ws[verdict.line].c_str() : "(none)");
    }
    // A range that agrees leaves nothing to look at; one that differs keeps its transcripts and
    // fixtures.
    if (good && std::system(wipe.c_str()) != 0) std::printf("cannot remove %s\n", range.c_str());
    return good;
}

} // namespace
} // namespace differential

int main(int argc, char** argv) {
    using namespace differential;
    if (argc != 8 && argc != 9) {
        std::fprintf(stderr,
                     "usage: %s TABLE WORK LINUX_EXE WINDOWS_EXE FIRST COUNT CALLS [SECONDS]\n",
                     argv[0]);
        return 2;
    }
    std::vector<Excuse> table;
    std::string error;
    if (!readTable(argv[1], table, error)) {
        std::printf("%s\n", error.c_str());
        return 2;
    }
    const std::string work = argv[2];
    uint64_t first = std::strtoull(argv[5], nullptr, 10);
    const uint64_t count = std::strtoull(argv[6], nullptr, 10);
    const unsigned calls = unsigned(std::strtoul(argv[7], nullptr, 10));
    double seconds = 0;
    if (argc == 9) {
        const char* given = std::strcmp(argv[8], "env") == 0
                                ? std::getenv("MTIMEWAIT_DIFFERENTIAL_SECONDS")
                                : argv[8];
        seconds = given ? std::strtod(given, nullptr) : 600;
    }
    const auto started = std::chrono::steady_clock::now();
    Totals totals;
    bool good = true, reported = false;
    do {
        if (!runRange(work, argv[3], argv[4], first, count, calls, table, totals, reported))
            good = false;
        first += count;
    } while (std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() <
             seconds);
    std::printf("%u seeds, %lu calls compared; %u seeds stopped early at an excused difference "
                "that changes what follows, %u calls followed an excused difference\n",
                totals.seeds, totals.calls, totals.ended, totals.consequences);
    for (const Excuse& excuse : table)
        if (excuse.used)
            std::printf("  excused %u x (%u ending the seed): %s\n", excuse.used, excuse.parted,
                        excuse.name.c_str());
    if (totals.failedSeeds) std::printf("%u seeds differ\n", totals.failedSeeds);
    return good ? 0 : 1;
}
