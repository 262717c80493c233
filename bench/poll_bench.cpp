// The cost of one poll pass per name (File resolution plus modTime) beside a bare stat and one
// directory read, for directories of 10, 1,000 and 10,000 entries.
//
//   cmake --workflow --preset release && build/release/bench/poll_bench
//
// Each row carries x_stat (time per pass over a bare stat of the same size's literal file) and
// x_dir (over one opendir/readdir pass of that directory), both from the same run; a summary
// table follows the benchmark output. Google Benchmark's flags work as usual, e.g.
// --benchmark_repetitions=5 (the summary then uses the medians); the ratios appear on the
// console only.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "app/watch.h"
#include "bench/bare_fs.h"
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
    uint64_t time = modTime(file->getPath()->getData());
    delete file;
    return time;
}

void measure(benchmark::State& state, Kind kind, int size) {
    const auto [name, resolved] = nameAndResolved(kind, size);
    const std::string directory = fixture().directories.at(size);
    switch (kind) {
    case Kind::BareStat:
        for (auto _ : state) benchmark::DoNotOptimize(bench::bareStatTime(name.c_str()));
        break;
    case Kind::DirectoryRead:
        if (bench::readDirectoryOnce(directory.c_str()) != size_t(size) + 2) {
            state.SkipWithError("the directory does not hold its entries");
            return;
        }
        for (auto _ : state) benchmark::DoNotOptimize(bench::readDirectoryOnce(directory.c_str()));
        break;
    default: {
        // The layer keeps the current directory as process state: a relative name should cost
        // no more than a full one.
        std::vector<char> previous(4096);
        if (kind == Kind::Relative) {
            GetCurrentDirectoryA(DWORD(previous.size()), previous.data());
            SetCurrentDirectoryA(directory.c_str());
        }
        struct Restore {
            bool active;
            const char* to;
            ~Restore() {
                if (active) SetCurrentDirectoryA(to);
            }
        } restore{kind == Kind::Relative, previous.data()};
        // A pass that resolves to the wrong file would time the wrong work.
        File* probe = new File(name.c_str());
        const bool right = resolved == probe->getPath()->getData();
        delete probe;
        if (!right) {
            state.SkipWithError(("resolves wrongly: " + name).c_str());
            return;
        }
        for (auto _ : state) benchmark::DoNotOptimize(pollOnce(name.c_str()));
    }
    }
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

        const char* label = "";
        for (const KindInfo& info : kinds)
            if (info.kind == kind) label = info.label;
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
    benchmark::Shutdown();
    bench::removeTree(fixture().root);
    return 0;
}
