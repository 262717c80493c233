// The cost of one poll pass per name (File resolution plus modTime) beside a bare stat and one
// directory read, for directories of 10, 1,000 and 10,000 entries.
//
//   cmake --workflow --preset release && build/release/bench/poll_bench [--no_syscalls]
//
// Each row carries x_stat (time per pass over a bare stat of the same size's literal file) and
// x_dir (over one opendir/readdir pass of that directory), both from the same run; a summary
// table follows the benchmark output. Google Benchmark's flags work as usual, e.g.
// --benchmark_repetitions=5 (the summary then uses the medians); the ratios appear on the
// console only.
//
// Then, unless --no_syscalls is given, a table of the system calls of one pass of each row: the
// benchmark runs itself under `strace -f -c` for a number of passes and for none (the hidden
// --count_passes=KIND/SIZE/ROOT/PASSES mode), and the difference is shared out over the passes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "app/watch.h"
#include "bench/bare_fs.h"
#include "bench/syscall_count.h"
#include "files/file.h"

namespace {

const int directorySizes[] = {10, 1000, 10000};

enum class Kind { BareStat, DirectoryRead, Literal, Relative, OtherCase, Missing, Pattern };

struct KindInfo {
    Kind kind;
    const char* label;
};

const KindInfo kinds[] = {
    {Kind::BareStat, "bare_stat"},
    {Kind::DirectoryRead, "dir_read"},
    {Kind::Literal, "literal_as_stored"},
    {Kind::Relative, "literal_relative"},
    {Kind::OtherCase, "literal_other_case"},
    {Kind::Missing, "missing"},
    {Kind::Pattern, "pattern"},
};

const char* labelOf(Kind kind) {
    for (const KindInfo& info : kinds)
        if (info.kind == kind) return info.label;
    return "";
}

// One directory per size, made once: Entry00000.dat ... with every tenth entry a `.dat`, so
// that the pattern matches a tenth of the directory.
struct Fixture {
    std::string root;
    std::map<int, std::string> directories;

    bool build() {
        root = bench::makeTempDirectory("mtimewait-bench-");
        if (root.empty()) return false;
        for (int size : directorySizes) {
            std::string directory = root + "/d" + std::to_string(size);
            if (!bench::makeDirectory(directory)) return false;
            for (int i = 0; i < size; ++i) {
                if (!bench::makeEmptyFile(directory + "/" + entryName(i))) return false;
            }
            directories[size] = directory;
        }
        return true;
    }

    // The directories another run of the benchmark built under `existing`.
    void adopt(const std::string& existing) {
        root = existing;
        for (int size : directorySizes) directories[size] = root + "/d" + std::to_string(size);
    }

    static std::string entryName(int index) {
        char name[32];
        std::snprintf(name, sizeof name, "Entry%05d.%s", index, index % 10 == 0 ? "dat" : "txt");
        return name;
    }

    // A `.txt` entry in the middle of the directory.
    static int literalIndex(int size) { return size / 2 + 1; }
};

Fixture& fixture() {
    static Fixture* instance = new Fixture;
    return *instance;
}

std::string upperCased(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - ('a' - 'A'));
    return text;
}

std::string backslashed(std::string text) {
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

// The name the program is given for `kind`, and the path a correct resolution must produce.
std::pair<std::string, std::string> nameAndResolved(Kind kind, int size) {
    const std::string& directory = fixture().directories.at(size);
    const std::string stored = Fixture::entryName(Fixture::literalIndex(size));
    switch (kind) {
    case Kind::OtherCase:
        return {directory + "/" + upperCased(stored), backslashed(directory + "/" + stored)};
    case Kind::Missing:
        return {directory + "/Missing.txt", backslashed(directory + "/Missing.txt")};
    case Kind::Relative:
        // Typed relative to the current directory, which measure() enters for it.
        return {stored, backslashed(directory + "/" + stored)};
    case Kind::Pattern:
        // The first match in listing order is the lowest-numbered `.dat`.
        return {directory + "/*.dat", backslashed(directory + "/" + Fixture::entryName(0))};
    default:
        return {directory + "/" + stored, backslashed(directory + "/" + stored)};
    }
}

uint64_t pollOnce(const char* name) {
    File* file = new File(name);
    uint64_t time = modTime(file->getPath()->getData()).value_or(0);
    delete file;
    return time;
}

// One pass of a row: the program's look at one name, or the reference it is compared with.
uint64_t onePass(Kind kind, const std::string& name, const std::string& directory) {
    switch (kind) {
    case Kind::BareStat:
        return uint64_t(bench::bareStatTime(name.c_str()));
    case Kind::DirectoryRead:
        return bench::readDirectoryOnce(directory.c_str());
    default:
        return pollOnce(name.c_str());
    }
}

// Enters the row's directory for a relative name, and leaves it again when it goes.
class RowDirectory {
  public:
    RowDirectory(Kind kind, const std::string& directory) : active(kind == Kind::Relative) {
        // The layer keeps the current directory as process state: a relative name should cost
        // no more than a full one.
        if (!active) return;
        GetCurrentDirectoryA(DWORD(previous.size()), previous.data());
        SetCurrentDirectoryA(directory.c_str());
    }
    ~RowDirectory() {
        if (active) SetCurrentDirectoryA(previous.data());
    }
    RowDirectory(const RowDirectory&) = delete;
    RowDirectory& operator=(const RowDirectory&) = delete;

  private:
    bool active;
    std::vector<char> previous = std::vector<char>(4096);
};

// Why the row would time the wrong work, or empty when it is sound.
std::string rowFault(Kind kind, int size, const std::string& name, const std::string& resolved) {
    if (kind == Kind::BareStat) return "";
    if (kind == Kind::DirectoryRead) {
        const std::string& directory = fixture().directories.at(size);
        return bench::readDirectoryOnce(directory.c_str()) == size_t(size) + 2
                   ? ""
                   : "the directory does not hold its entries";
    }
    File* probe = new File(name.c_str());
    const bool right = resolved == probe->getPath()->getData();
    delete probe;
    return right ? "" : "resolves wrongly: " + name;
}

void measure(benchmark::State& state, Kind kind, int size) {
    const auto [name, resolved] = nameAndResolved(kind, size);
    const std::string directory = fixture().directories.at(size);
    RowDirectory entered(kind, directory);
    if (std::string fault = rowFault(kind, size, name, resolved); !fault.empty()) {
        state.SkipWithError(fault.c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(onePass(kind, name, directory));
    state.SetLabel(kind == Kind::DirectoryRead ? directory.substr(fixture().root.size() + 1) + "/"
                   : kind == Kind::Relative    ? name
                                               : name.substr(fixture().root.size() + 1));
}

struct RowKey {
    Kind kind;
    int size;
};

// Which kind and size each registered benchmark measures, by its registered name.
std::map<std::string, RowKey>& rowKeys() {
    static auto* instance = new std::map<std::string, RowKey>;
    return *instance;
}

struct SummaryRow {
    std::string label;
    int size;
    double nsPerPass;
};

// Adds the ratios to each row as it is reported, from the reference rows of the same run (each
// size's references are registered, so run, before its passes), and keeps the rows for the
// summary.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Not tabular: the counters follow each row, so rows without them (the references, the
    // spread of repetitions) need no header of their own.
    explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> annotated = runs;
        for (Run& run : annotated) annotate(run);
        ConsoleReporter::ReportRuns(annotated);
    }

    void printSummary() const {
        std::printf("\n%-20s %8s %14s %14s %10s %10s\n", "kind", "entries", "ns per pass",
                    "bare stat ns", "x stat", "x dir read");
        for (const SummaryRow& row : rows) {
            double stat = reference(Kind::BareStat, row.size);
            double directory = reference(Kind::DirectoryRead, row.size);
            std::printf("%-20s %8d %14.0f %14.0f %10.2f %10.3f\n", row.label.c_str(), row.size,
                        row.nsPerPass, stat, stat > 0 ? row.nsPerPass / stat : 0.0,
                        directory > 0 ? row.nsPerPass / directory : 0.0);
        }
    }

  private:
    std::map<std::pair<int, int>, double> references; // (kind, size) -> ns
    std::vector<SummaryRow> rows;
    bool sawAggregates = false;

    double reference(Kind kind, int size) const {
        auto found = references.find({int(kind), size});
        return found == references.end() ? 0.0 : found->second;
    }

    static double nanoseconds(const Run& run) {
        return run.GetAdjustedRealTime() * (run.time_unit == benchmark::kSecond        ? 1e9
                                            : run.time_unit == benchmark::kMillisecond ? 1e6
                                            : run.time_unit == benchmark::kMicrosecond ? 1e3
                                                                                       : 1.0);
    }

    void annotate(Run& run) {
        if (run.error_occurred) return;
        auto key = rowKeys().find(run.run_name.function_name);
        if (key == rowKeys().end()) return;
        // With repetitions only the medians are summarised; the other aggregates are left bare.
        const bool aggregate = run.run_type == Run::RT_Aggregate;
        if (aggregate && run.aggregate_name != "median") return;
        if (aggregate && !sawAggregates) {
            sawAggregates = true;
            rows.clear();
            references.clear();
        }
        if (!aggregate && sawAggregates) return;

        const double ns = nanoseconds(run);
        const auto [kind, size] = key->second;
        if (kind == Kind::BareStat || kind == Kind::DirectoryRead) {
            references[{int(kind), size}] = ns;
        }
        if (double stat = reference(Kind::BareStat, size); stat > 0)
            run.counters["x_stat"] = benchmark::Counter(ns / stat);
        if (double directory = reference(Kind::DirectoryRead, size); directory > 0)
            run.counters["x_dir"] = benchmark::Counter(ns / directory);

        const char* label = labelOf(kind);
        // A later row for the same benchmark (another repetition) replaces the earlier one.
        for (SummaryRow& row : rows) {
            if (row.label == label && row.size == size) {
                row.nsPerPass = ns;
                return;
            }
        }
        rows.push_back({label, size, ns});
    }
};

// The hidden mode the syscall table runs under strace: one pass to settle, then `passes` more.
int countPasses(const std::string& row) {
    char label[64] = "", root[4096] = "";
    int size = 0, passes = 0;
    if (std::sscanf(row.c_str(), "%63[^/]/%d/%4095[^\n]", label, &size, root) != 3) return 2;
    std::string rest = root;
    const size_t slash = rest.rfind('/');
    if (slash == std::string::npos) return 2;
    passes = std::atoi(rest.c_str() + slash + 1);
    fixture().adopt(rest.substr(0, slash));
    for (const KindInfo& info : kinds) {
        if (std::strcmp(info.label, label) != 0) continue;
        const auto [name, resolved] = nameAndResolved(info.kind, size);
        const std::string directory = fixture().directories.at(size);
        RowDirectory entered(info.kind, directory);
        if (!rowFault(info.kind, size, name, resolved).empty()) return 3;
        for (int i = 0; i <= passes; ++i)
            benchmark::DoNotOptimize(onePass(info.kind, name, directory));
        return 0;
    }
    return 2;
}

// System calls per pass of every row, from the difference between a run of many passes and one
// of none, so that start-up and the first look drop out.
void printSystemCalls(const char* self) {
    std::printf("\nsystem calls per pass (strace -f -c: a run of P passes less one of none)\n");
    std::printf("%-20s %8s %6s %8s %8s %8s  %s\n", "kind", "entries", "P", "calls", "lookups",
                "x dir", "detail");
    for (int size : directorySizes) {
        double directoryReads = 0;
        for (const KindInfo& info : kinds) {
            const int passes = size >= 10000 ? 50 : 200;
            auto run = [&](int count) {
                return bench::countSystemCalls({self, "--count_passes=" + std::string(info.label) +
                                                          "/" + std::to_string(size) + "/" +
                                                          fixture().root + "/" +
                                                          std::to_string(count)});
            };
            const std::map<std::string, long> none = run(0), many = run(passes);
            if (many.empty()) {
                std::printf("%-20s %8d  not counted (is strace installed?)\n", info.label, size);
                continue;
            }
            double calls = 0, lookups = 0, reads = 0;
            std::string detail;
            for (const auto& [call, count] : many) {
                auto before = none.find(call);
                const double perPass =
                    double(count - (before == none.end() ? 0 : before->second)) / passes;
                if (perPass < 0.005) continue;
                calls += perPass;
                if (bench::isPathLookup(call)) lookups += perPass;
                if (call == "getdents64") reads += perPass;
                char item[64];
                std::snprintf(item, sizeof item, "%s%s %.2g", detail.empty() ? "" : ", ",
                              call.c_str(), perPass);
                detail += item;
            }
            if (info.kind == Kind::DirectoryRead) directoryReads = reads;
            std::printf("%-20s %8d %6d %8.2f %8.2f %8.2f  %s\n", info.label, size, passes, calls,
                        lookups, directoryReads > 0 ? reads / directoryReads : 0.0, detail.c_str());
        }
    }
}

void registerBenchmarks() {
    for (int size : directorySizes) {
        for (const KindInfo& info : kinds) {
            std::string name = std::string(info.label) + "/" + std::to_string(size);
            rowKeys()[name] = RowKey{info.kind, size};
            const Kind kind = info.kind;
            benchmark::RegisterBenchmark(name.c_str(), [kind, size](benchmark::State& state) {
                measure(state, kind, size);
            })->Unit(benchmark::kNanosecond);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    // Our own flags go before Google Benchmark sees the rest.
    bool countSyscalls = true;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--count_passes=", 0) == 0) return countPasses(argument.substr(15));
        if (argument == "--no_syscalls") {
            countSyscalls = false;
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!fixture().build()) {
        std::fprintf(stderr, "poll_bench: cannot make the directories under %s\n",
                     fixture().root.empty() ? "the temp directory" : fixture().root.c_str());
        bench::removeTree(fixture().root);
        return 1;
    }
    registerBenchmarks();
    RatioReporter reporter(isatty(STDOUT_FILENO) ? RatioReporter::OO_Color
                                                 : RatioReporter::OO_None);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary();
    if (countSyscalls) {
        // strace runs the program by its path: /proc/self/exe would name strace itself.
        std::vector<char> self(4096);
        const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
        if (length > 0) printSystemCalls(std::string(self.data(), size_t(length)).c_str());
    }
    benchmark::Shutdown();
    bench::removeTree(fixture().root);
    return 0;
}
