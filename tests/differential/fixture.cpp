// The fixture tree of one seed: names in mixed letter case, with dots and spaces, outside ASCII,
// long ones, read-only files, links and an empty directory.
#include "tests/differential/fixture.h"

#include <iterator>
#include <set>

#include "tests/differential/random_source.h"

namespace differential {

namespace {

// Turns a seed into a list of fixture entries, touching no disk itself. describeFixture drives one
// Builder, whose single random stream supplies the names, contents and choices, so the order of
// draws is part of the result: adding or moving a draw changes what existing seeds produce. Files
// and folders are described first, because the read-only marks and the link target are then picked
// from the files already listed.
const char* const fileStems[] = {"Alpha",
                                 "beta",
                                 "GAMMA",
                                 "Delta Force",
                                 "dots.in.name",
                                 "noext",
                                 "\xC3\xA9t\xC3\xA9",
                                 "\xC3\x84RGER",
                                 "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB",
                                 "\xE6\x97\xA5\xE6\x9C\xAC",
                                 "x",
                                 "a b c",
                                 ".hidden",
                                 "Read Me",
                                 "tab-le",
                                 "under_score",
                                 "Zulu",
                                 "ab",
                                 "abc",
                                 "ABD",
                                 "a.b",
                                 "Stra\303\237e"};
const char* const extensions[] = {".txt", ".TXT", ".log",  "",     ".tar.gz",
                                  ".c",   ".Md",  ".html", ".x y", ".d"};
// Octal escapes stop after three digits, whereas a hex escape before "code" would swallow the c as
// another hex digit.
const char* const directoryStems[] = {"Mixed Case Dir", "sub",  "\303\234n\303\257code",
                                      "d.ir",           "Deep", "two words"};
const char* const emptyNames[] = {"empty", "Empty Dir", "void"};
const char* const linkNames[] = {"link.txt", "Shortcut", "lnk"};

// Folds A to Z only; the bytes of UTF-8 sequences pass through unchanged.
std::string asciiLower(const std::string& name) {
    std::string folded = name;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return folded;
}

// About 30 names in 100 are candidates, and each byte of those then has a 40 percent chance of
// flipping, so "beta" may become "bEtA". Bytes outside ASCII stay as they are, which keeps the
// UTF-8 valid.
std::string flipSomeCase(RandomSource& random, std::string name) {
    if (!random.percent(30)) return name;
    for (char& c : name) {
        if (!random.percent(40)) continue;
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return name;
}

std::string letters(RandomSource& random, uint32_t length) {
    std::string text;
    for (uint32_t i = 0; i < length; ++i) text += char('a' + random.below(26));
    return text;
}

// Collects entries in the order they are described, with the set of names taken so far.
class Builder {
  public:
    explicit Builder(uint64_t seed) : random(seed ^ 0x5EEDF1C7u) {}

    // A name not yet used in `folder`, in any letter case.
    std::string freshName(const std::string& folder, const char* const* stems, uint32_t count,
                          bool withExtension) {
        // Retries until the folded path is new, so "Alpha.txt" and "ALPHA.TXT" cannot share a
        // folder. The loop ends only while unused combinations remain: callers must ask for fewer
        // names than the stems allow.
        for (;;) {
            std::string name = flipSomeCase(random, stems[random.below(count)]);
            if (withExtension) name += random.pick(extensions);
            if (used.insert(asciiLower(folder + "/" + name)).second) return name;
        }
    }
    void file(const std::string& path) {
        // Contents run from 0 to 30 letters, so empty files occur. Braces evaluate left to right,
        // which fixes the order of the two draws.
        FixtureEntry entry{
            FixtureEntry::Kind::file,   path, letters(random, random.below(31)), "", false,
            int64_t(random.below(1000))};
        entries.push_back(entry);
    }
    void directory(const std::string& path) {
        entries.push_back(
            {FixtureEntry::Kind::directory, path, "", "", false, int64_t(random.below(1000))});
    }
    // Root entries get no leading slash; the search for a link target relies on that.
    static std::string join(const std::string& folder, const std::string& name) {
        return folder.empty() ? name : folder + "/" + name;
    }
    void files(const std::string& folder, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i)
            file(join(folder, freshName(folder, fileStems, std::size(fileStems), true)));
    }

    RandomSource random;
    std::set<std::string> used;
    std::vector<FixtureEntry> entries;
};

} // namespace

std::vector<FixtureEntry> describeFixture(uint64_t seed) {
    Builder make(seed);
    make.files("", 6 + make.random.below(5));
    // A long name: the full paths of some of them reach MAX_PATH, of others not.
    make.file(letters(make.random, 140 + make.random.below(60)) + ".txt");
    const uint32_t folders = 2 + make.random.below(2);
    std::vector<std::string> folderNames;
    for (uint32_t i = 0; i < folders; ++i) {
        const std::string folder =
            make.freshName("", directoryStems, std::size(directoryStems), false);
        folderNames.push_back(folder);
        // Listed before its contents, so a parent precedes its children.
        make.directory(folder);
        make.files(folder, 1 + make.random.below(4));
        if (i == 0) {
            const std::string nested = folder + "/" + flipSomeCase(make.random, "Nested.d");
            make.directory(nested);
            make.files(nested, 1 + make.random.below(2));
        }
    }
    make.directory(make.freshName("", emptyNames, std::size(emptyNames), false));
    // A read-only file, and sometimes a second one inside a folder.
    std::vector<size_t> plainFiles;
    // Indexes stay valid when the vector grows, unlike pointers.
    for (size_t i = 0; i < make.entries.size(); ++i)
        if (make.entries[i].kind == FixtureEntry::Kind::file) plainFiles.push_back(i);
    make.entries[plainFiles[make.random.below(uint32_t(plainFiles.size()))]].readOnly = true;
    // Draws from all files again, so it may hit the one already marked.
    if (make.random.percent(50))
        make.entries[plainFiles[make.random.below(uint32_t(plainFiles.size()))]].readOnly = true;
    // A link to a file of the root, and sometimes one to a folder.
    const std::string linkName = make.freshName("", linkNames, std::size(linkNames), false);
    std::string target;
    // Ends because the root holds at least seven files.
    for (;;) {
        const FixtureEntry& candidate =
            make.entries[plainFiles[make.random.below(uint32_t(plainFiles.size()))]];
        if (candidate.path.find('/') == std::string::npos) {
            // Copied, since the later push_back may move the entries.
            target = candidate.path;
            break;
        }
    }
    make.entries.push_back({FixtureEntry::Kind::link, linkName, "", target, false, 0});
    if (make.random.percent(40)) {
        make.used.insert("dirlink");
        make.entries.push_back(
            {FixtureEntry::Kind::link, "DirLink", "", make.random.pick(folderNames), false, 0});
    }
    return make.entries;
}

} // namespace differential
