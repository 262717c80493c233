// The real program, run in a temporary directory while the tests change its files from outside.
#include <cctype>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/file_times.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/watch_timing.h"

namespace {

using namespace std::chrono_literals;
using testing_support::onWindows;
using testing_support::Process;
using testing_support::ProcessState;

using testing_support::pollWindow;
using testing_support::prompt;
using testing_support::settle;

// In the future, so that the clock's own "now", which a write leaves behind for a moment before
// the test sets the time it wants, is older than anything watched.
constexpr int64_t base = 3000000000;
constexpr int64_t past = 1000000000;

// A name beginning with this stands for the test's directory, to build absolute names.
const std::string inDir = "<dir>/";

enum class Expect { waits, exitsZero };

// A name ending in a separator is a directory: made if missing, then given its time, so it
// comes after the files written into it.
struct InitialFile {
    const char* name;
    int64_t time;
};

// One change from outside: write `file` (creating it) and give it `time`, or delete it when
// `time` is empty; then the program must react as `expect` says.
struct Step {
    const char* file;
    std::optional<int64_t> time;
    Expect expect;
};

std::ostream& operator<<(std::ostream& out, const Step& step) {
    out << step.file;
    if (step.time) return out << " set to " << *step.time;
    return out << " deleted";
}

struct Case {
    const char* label;
    std::vector<InitialFile> files;
    std::vector<std::string> names;
    std::vector<Step> steps;
    // Why the row has no defined outcome on Windows, where that is so.
    const char* notOnWindows = nullptr;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.label;
}

class Watch : public testing_support::TempDirTest {
  protected:
    std::unique_ptr<Process> start(const std::vector<std::string>& names) {
        std::vector<std::string> arguments;
        for (const std::string& name : names) {
            if (name.rfind(inDir, 0) == 0)
                arguments.push_back(dir.at(name.substr(inDir.size())));
            else
                arguments.push_back(name);
        }
        return std::make_unique<Process>(MTIMEWAIT_EXE, arguments, dir.path().string());
    }

    void create(const InitialFile& file) {
        std::string name = file.name;
        if (name.ends_with('/')) {
            name.pop_back();
            dir.makeDirectory(name);
        } else {
            dir.write(name, "contents");
        }
        ASSERT_TRUE(testing_support::setModTime(dir.at(name), file.time)) << file.name;
    }

    void apply(const Step& step) {
        if (step.time)
            create({step.file, *step.time});
        else
            std::filesystem::remove(dir.at(step.file));
    }

    // Starts the program, checks that it settled into its watch, then plays the steps; a
    // program still running at the end is killed when it goes out of scope.
    void run(const Case& c) {
        if (onWindows && c.notOnWindows) GTEST_SKIP() << c.notOnWindows;
        for (const InitialFile& file : c.files) create(file);
        auto program = start(c.names);
        ASSERT_EQ(program->waitFor(settle), ProcessState::running()) << "before any change";
        for (const Step& step : c.steps) {
            SCOPED_TRACE(testing::Message() << "after " << step);
            apply(step);
            if (step.expect == Expect::exitsZero) {
                EXPECT_EQ(program->waitFor(prompt), ProcessState::exited(0));
                return;
            }
            ASSERT_EQ(program->waitFor(pollWindow), ProcessState::running());
        }
    }
};

class ChangeRule : public Watch, public testing::WithParamInterface<Case> {};

TEST_P(ChangeRule, EndsOnlyOnALaterTime) {
    run(GetParam());
}

// st_mtime is a signed number read as unsigned: a negative time counts as later than any other.
// Only Linux reports times before 1970 faithfully.
const char* const beforeEpoch = "the Windows C run-time has no defined modification time before "
                                "1970 (Wine's gives an arbitrary number)";
// Names that fold to a shorter stored name: `ⱥ` takes three bytes, its uppercase `Ⱥ` two, so
// typed in lowercase they pass the 255 bytes no entry may exceed, stored they do not.
std::string repeated(const char* text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
}
const std::string storedUpper = repeated("Ⱥ", 120);
const std::string typedLower = repeated("ⱥ", 120);
const std::string storedFolder = storedUpper + "/f.txt";
const std::string typedFolder = typedLower + "/f.txt";
// A name that fits only once its trailing dots are trimmed.
const std::string longStem = std::string(254, 'x');
const std::string longStemDots = longStem + "..";

const Case changeCases[] = {
    {"LaterSecond", {{"a.txt", base}}, {"a.txt"}, {{"a.txt", base + 1, Expect::exitsZero}}},
    {"SameSecondThenLater",
     {{"a.txt", base}},
     {"a.txt"},
     {{"a.txt", base, Expect::waits}, {"a.txt", base + 1, Expect::exitsZero}}},
    {"OlderTime", {{"a.txt", base}}, {"a.txt"}, {{"a.txt", past, Expect::waits}}},
    {"DeletedThenOlderThenNewer",
     {{"a.txt", base}},
     {"a.txt"},
     {{"a.txt", std::nullopt, Expect::waits},
      {"a.txt", base - 100, Expect::waits},
      {"a.txt", base + 5, Expect::exitsZero}}},
    {"MissingThenCreated", {}, {"later.txt"}, {{"later.txt", past, Expect::exitsZero}}},
    {"SecondOfTwoNames",
     {{"one.txt", base}, {"two.txt", base}},
     {"one.txt", "two.txt"},
     {{"two.txt", base + 1, Expect::exitsZero}}},
    {"OtherLetterCase",
     {{"Notes.TXT", base}},
     {"notes.txt"},
     {{"Notes.TXT", base + 1, Expect::exitsZero}}},
    {"DirectoryInOtherCase",
     {{"sub/deep.txt", base}},
     {"SUB/Deep.txt"},
     {{"sub/deep.txt", base + 1, Expect::exitsZero}}},
    {"TypedPastTheLengthLimitInAnotherCase",
     {{storedUpper.c_str(), base}},
     {typedLower},
     {{storedUpper.c_str(), base + 1, Expect::exitsZero}}},
    {"DirectoryTypedPastTheLengthLimitInAnotherCase",
     {{storedFolder.c_str(), base}},
     {typedFolder},
     {{storedFolder.c_str(), base + 1, Expect::exitsZero}}},
    {"FitsOnceItsTrailingDotsGo",
     {{longStem.c_str(), base}},
     {longStemDots},
     {{longStem.c_str(), base, Expect::waits}, {longStem.c_str(), base + 1, Expect::exitsZero}}},
    // Windows' table maps a letter only where its uppercase maps back to it, and only within
    // the Basic Multilingual Plane.
    {"DotlessIIsNotI", {{"I.txt", base}}, {"ı.txt"}, {{"I.txt", base + 1, Expect::waits}}},
    {"LongSIsNotS", {{"S.txt", base}}, {"ſ.txt"}, {{"S.txt", base + 1, Expect::waits}}},
    {"FinalSigmaIsNotSigma", {{"Σ.txt", base}}, {"ς.txt"}, {{"Σ.txt", base + 1, Expect::waits}}},
    {"DeseretLetterIsOnlyItself",
     {{"𐐀.txt", base}},
     {"𐐨.txt"},
     {{"𐐀.txt", base + 1, Expect::waits}}},
    {"BackslashSeparator",
     {{"sub/deep.txt", base}},
     {"sub\\deep.txt"},
     {{"sub/deep.txt", base + 1, Expect::exitsZero}}},
    {"DotAndDotDot",
     {{"sub/deep.txt", base}},
     {"./sub/../sub/deep.txt"},
     {{"sub/deep.txt", base + 1, Expect::exitsZero}}},
    {"AbsoluteName",
     {{"sub/deep.txt", base}},
     {inDir + "sub/deep.txt"},
     {{"sub/deep.txt", base + 1, Expect::exitsZero}}},
    {"PatternMatchingNothingYet",
     {{"logs/readme.txt", base}},
     {"logs/*.log"},
     {{"logs/readme.txt", base + 1, Expect::waits}, {"logs/new.log", past, Expect::exitsZero}}},
    {"PatternMatchGetsLater",
     {{"logs/b.log", base}},
     {"logs/*.LOG"},
     {{"logs/b.log", base + 1, Expect::exitsZero}}},
    {"PatternComesToNameANewerFile",
     {{"logs/b.log", base}},
     {"logs/?.log"},
     {{"logs/A.log", base + 1, Expect::exitsZero}}},
    {"PatternComesToNameAnOlderFile",
     {{"logs/b.log", base}},
     {"logs/?.log"},
     {{"logs/A.log", past, Expect::waits}, {"logs/b.log", base + 1, Expect::waits}}},
    // Windows' pattern rules, which the Linux layer keeps: a `?` before a dot may match nothing,
    // a pattern ending in a dot takes only names without an extension, and `<` is a star that
    // stops at the last dot.
    {"QuestionMarksMayMatchNothingBeforeADot",
     {{"logs/ab.log", base}},
     {"logs/a??.log"},
     {{"logs/ab.log", base + 1, Expect::exitsZero}},
     "Wine's `?` is exactly one character"},
    {"PatternEndingInADotTakesNoExtension",
     {{"logs/abc.txt", base}, {"logs/abd", base}},
     {"logs/a*."},
     {{"logs/abc.txt", base + 1, Expect::waits}, {"logs/abd", base + 1, Expect::exitsZero}},
     "Windows trims the trailing dot from the name before it searches, so there it is `a*`"},
    {"DosStarStopsAtTheLastDot",
     {{"logs/a.b.log", base}},
     {"logs/<.log"},
     {{"logs/a.b.log", base + 1, Expect::exitsZero}},
     "Wine keeps no DOS meaning of `<`"},
    {"NegativeTimeOnAPositiveOne",
     {{"a.txt", base}},
     {"a.txt"},
     {{"a.txt", -100, Expect::exitsZero}},
     beforeEpoch},
    {"MinusOneNeverChanges",
     {{"a.txt", -1}},
     {"a.txt"},
     {{"a.txt", base, Expect::waits}, {"a.txt", -100, Expect::waits}},
     beforeEpoch},
    // A wildcard in a directory part is never expanded, so the file it seems to name is unseen.
    {"WildcardInADirectory",
     {{"sub/x.txt", base}},
     {"s*b/x.txt"},
     {{"sub/x.txt", base + 1, Expect::waits}}},
    // `*` matches `.` before anything else, so `d/*` is the directory itself: rewriting a file
    // in it leaves the directory's time alone, adding one moves it to now.
    {"StarStandsForTheDirectory",
     {{"d/only.txt", base}, {"d/", past}},
     {"d/*"},
     {{"d/only.txt", base + 1, Expect::waits}, {"d/new.txt", past, Expect::exitsZero}}},
    // There are no options: what looks like one is a name like any other.
    {"HelpIsAName", {{"--help", base}}, {"--help"}, {{"--help", base + 1, Expect::exitsZero}}},
    {"DashesAreNames",
     {{"--", base}, {"-h", base}, {"--version", base}},
     {"--", "-h", "--version"},
     {{"--version", base + 1, Expect::exitsZero}}},
    // A Windows user's first try: a one-character pattern at the root, which has no such entry.
    {"SlashQuestionIsAName",
     {{"a.txt", base}},
     {"/?", "a.txt"},
     {{"a.txt", base, Expect::waits}, {"a.txt", base + 1, Expect::exitsZero}}},
    // Characters outside the Western code page. Were they to reach the program as `?`, each
    // would be a wildcard and the name would stand for the decoy beside it: alone at the start,
    // where it is the first match whatever the directory's order.
    {"JapaneseNameBesideADecoy",
     {{"ab.txt", base}},
     {"日本.txt"},
     {{"ab.txt", base + 1, Expect::waits}, {"日本.txt", base, Expect::exitsZero}}},
    {"CyrillicNameGetsLater",
     {{"файл.txt", base}, {"abcd.txt", base}},
     {"файл.txt"},
     {{"abcd.txt", base + 1, Expect::waits}, {"файл.txt", base + 1, Expect::exitsZero}}},
};

std::string caseName(const testing::TestParamInfo<Case>& info) {
    return info.param.label;
}

INSTANTIATE_TEST_SUITE_P(Table, ChangeRule, testing::ValuesIn(changeCases), caseName);

// A directory typed with a trailing separator, as shell completion gives it, is watched as that
// directory: its own modification time counts.
TEST_F(Watch, DirectoryWithATrailingSeparator) {
    for (const char* name : {"logs/", "logs\\"}) {
        SCOPED_TRACE(name);
        dir.makeDirectory("logs");
        ASSERT_TRUE(testing_support::setModTime(dir.at("logs"), base));
        auto program = start({name});
        ASSERT_EQ(program->waitFor(settle), ProcessState::running());
        ASSERT_TRUE(testing_support::setModTime(dir.at("logs"), base + 1));
        EXPECT_EQ(program->waitFor(prompt), ProcessState::exited(0));
    }
}

TEST_F(Watch, WithNoNamesWaitsForever) {
    auto program = start({});
    EXPECT_EQ(program->waitFor(settle + 1000ms), ProcessState::running());
}

// Names the program cannot make sense of neither crash it nor stop it watching the others.
class OddName : public Watch, public testing::WithParamInterface<Case> {};

TEST_P(OddName, KeepsWatchingTheRest) {
    run(GetParam());
}

Case oddName(const char* label, std::string name, std::vector<InitialFile> files = {}) {
    files.push_back({"real.txt", base});
    return {label,
            files,
            {std::move(name), "real.txt"},
            {{"real.txt", base, Expect::waits}, {"real.txt", base + 1, Expect::exitsZero}}};
}

const Case oddNames[] = {
    oddName("Empty", ""),
    oddName("SeparatorsOnly", "///"),
    oddName("BackslashesOnly", "\\\\"),
    oddName("NotUtf8", "\xff\xfe\x80.txt"),
    oddName("Quotes", "say \"hi\".txt"),
    oddName("LoneQuote", "\""),
    oddName("TrailingBackslashWithSpace", "a dir\\"),
    oddName("OnlyWildcards", "*?*"),
    oddName("DotsOnly", "..."),
};

INSTANTIATE_TEST_SUITE_P(Table, OddName, testing::ValuesIn(oddNames), caseName);

// Linux takes 10,000 names easily; a Windows command line holds at most 32,767 characters, so
// there the list is as long as fits.
TEST_F(Watch, ManyNames) {
    std::string program = MTIMEWAIT_EXE;
    // Room for the program, one space per name and the terminating NUL.
    size_t room = onWindows ? 32767 - program.size() - 1 : SIZE_MAX;
    // First, so that its baseline is taken at once however long the rest of the pass takes.
    std::vector<std::string> names = {"real.txt"};
    size_t used = names[0].size() + 1;
    while (names.size() < 10001) {
        std::string name = "n" + std::to_string(names.size());
        if (used + name.size() + 1 > room) break;
        used += name.size() + 1;
        names.push_back(name);
    }
    create({"real.txt", base});
    auto watcher = start(names);
    ASSERT_EQ(watcher->waitFor(settle * 2), ProcessState::running()) << names.size() << " names";
    apply({"real.txt", base + 1, Expect::exitsZero});
    // Every pass resolves every name, so the change may wait for a long pass to come round.
    EXPECT_EQ(watcher->waitFor(prompt * 10), ProcessState::exited(0)) << names.size() << " names";
}

} // namespace
