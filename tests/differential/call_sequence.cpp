// One side of the differential run: from a seed, a random sequence of the Win32 subset's calls on
// the seed's fixture, one line per call in a form that does not depend on the platform. Built for
// Linux against the layer and for Windows against the real thing; the two transcripts of a seed
// must agree line by line.
//
//   differential_calls SIDE FIRST LAST CALLS
//
// runs the seeds FIRST to LAST, each on SIDE/s<seed>/p/q/up/root, and writes the transcripts on
// standard output. The calls a seed makes depend on the seed alone, never on what an earlier
// call returned, so that one difference does not change every call after it.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/win32.h"
#include "tests/differential/fixture.h"
#include "tests/differential/random_source.h"

#ifndef FILE_FLAG_BACKUP_SEMANTICS
// These three carry the values of the Windows SDK, so that the flags reach the call and the
// transcript as the same number on both sides; a header that defines them keeps its own.
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#endif
#ifndef FILE_FLAG_WRITE_THROUGH
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#endif
#ifndef FILE_FLAG_SEQUENTIAL_SCAN
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#endif

namespace differential {
namespace {

constexpr DWORD untouchedError = 0xE0E0; // no call sets it: "left alone"
// A value that names no handle (Windows ignores a handle's two low bits; this has none).
const HANDLE bogusHandle = reinterpret_cast<HANDLE>(uintptr_t(0x00FEDC00));
// The root's text in a drawn name, with backslashes or slashes between its components.
constexpr char rootBackslashed = '\x01';
constexpr char rootSlashed = '\x02';

// Builds one piece of a transcript line. Text past 511 bytes is cut off, and a std::string
// argument has to go in through c_str(), since a variadic call cannot take the object itself.
std::string format(const char* pattern, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(text, sizeof text, pattern, arguments);
    va_end(arguments);
    return text;
}

// A name or data as the transcript shows it: bytes outside printable ASCII as \xNN, except the
// UTF-8 of names, which both sides pass as it is.
std::string quoted(const std::string& text) {
    std::string shown = "\"";
    for (unsigned char c : text) {
        // The backslash is escaped along with the quote, so that a name holding the four
        // characters \x01 cannot be read as the escaped byte 01.
        if (c == '"' || c == '\\') shown += '\\';
        if (c < 0x20 || c == 0x7F)
            shown += format("\\x%02X", c);
        else
            shown += char(c);
    }
    return shown + "\"";
}

// Errors go into the transcript by name because the numbers differ: ENAMETOOLONG is 36 on Linux
// and 38 in Windows' C run-time. An error without a case here shows its raw number, so one whose
// number differs needs a case of its own.
std::string errnoName(int error) {
    switch (error) {
    case ENOENT:
        return "ENOENT";
    case EACCES:
        return "EACCES";
    case EINVAL:
        return "EINVAL";
    case ENOTDIR:
        return "ENOTDIR";
    case EEXIST:
        return "EEXIST";
    case ENAMETOOLONG:
        return "ENAMETOOLONG";
    case EISDIR:
        return "EISDIR";
    case EBADF:
        return "EBADF";
    case ENOMEM:
        return "ENOMEM";
    default:
        return format("errno%d", error);
    }
}

// Shows a time as its distance from the fixture's: fixtureTime + 5 gives "t+5" and fixtureTime
// itself "t+0". Both limits still count as fixture times, so +100000 is printed and +100001 is
// "new".
std::string relativeTime(int64_t seconds) {
    const int64_t offset = seconds - fixtureTime;
    // A time the run gave a file or directory is "new": when exactly differs between the sides.
    if (offset < -100000 || offset > 100000) return "new";
    return format("t%+lld", (long long)offset);
}

// A FILETIME counts 100-nanosecond ticks from 1601. Dividing by 10000000 gives whole seconds, and
// 11644473600 is the number of seconds from 1601 to 1970, so 116444736000000000 ticks become 0.
// The fraction is dropped, which makes the result comparable with stat's seconds.
std::string relativeTime(const FILETIME& time) {
    const uint64_t ticks = (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return relativeTime(int64_t(ticks / 10000000u) - 11644473600);
}

// Case changes that Windows' comparison folds: ASCII, Latin-1 letters and Cyrillic а-я.
std::string otherCase(RandomSource& random, const std::string& name) {
    std::string result;
    for (size_t at = 0; at < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[at]);
        // Drawn for each character, letter or not, so that the number of draws follows from the
        // name's length in characters and not from which of them have another case.
        const bool flip = random.percent(50);
        if (c < 0x80) {
            char out = char(c);
            if (flip && c >= 'a' && c <= 'z')
                out = char(c - 32);
            else if (flip && c >= 'A' && c <= 'Z')
                out = char(c + 32);
            result += out;
            ++at;
            continue;
        }
        // Two-byte UTF-8 is decoded, shifted and encoded again, as a change of case can alter both
        // bytes: U+0440 is D1 80, and its capital U+0420 is D0 A0. The signs U+00D7 and U+00F7 lie
        // within the letter ranges but are no letters; U+00DF and U+00FF have no partner 0x20 away
        // and stay outside them.
        if ((c & 0xE0) == 0xC0 && at + 1 < name.size()) {
            unsigned point =
                ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(name[at + 1]) & 0x3Fu);
            if (flip) {
                if (point >= 0xE0 && point <= 0xFE && point != 0xF7)
                    point -= 0x20;
                else if (point >= 0xC0 && point <= 0xDE && point != 0xD7)
                    point += 0x20;
                else if (point >= 0x430 && point <= 0x44F)
                    point -= 0x20;
                else if (point >= 0x410 && point <= 0x42F)
                    point += 0x20;
            }
            result += char(0xC0 | (point >> 6));
            result += char(0x80 | (point & 0x3F));
            at += 2;
            continue;
        }
        // Bytes of longer sequences, and a lead byte at the very end, are copied one by one, so
        // the name keeps its encoding.
        result += char(c);
        ++at;
    }
    return result;
}

// What one handle-making call returned, failed calls included. A slot is never removed, because
// its position in the list is the handle's name in the transcript.
struct Slot {
    enum class Kind { file, event, search };
    Kind kind;
    HANDLE value;
    bool closeIssued = false;
    // The value of SeedRun's creations when the close was issued. While the two are equal nothing
    // has been made since, and the closed value may still be passed on purpose.
    uint32_t creationsAtClose = 0;
};

// A handle as the call gets it, together with the text that stands for it in the transcript, as
// the numeric values differ between the two sides.
struct Argument {
    HANDLE value;
    std::string text;
};

// Plays the calls of one seed. step() picks a call; the call's method draws its arguments from the
// one random source, sets the last error with begin(), makes the call and hands both texts to
// line(). Handles pass from call to call through slots, and the current directory is state that
// the whole process shares, so two runs cannot be interleaved.
class SeedRun {
  public:
    // The root is kept as typed and used again after the current directory has moved, so it has to
    // be an absolute path. The members are initialised in the order of their declaration, random
    // first.
    SeedRun(uint64_t seedNumber, std::string rootPath)
        : random(seedNumber), seed(seedNumber), fixture(describeFixture(seedNumber)),
          root(std::move(rootPath)) {
        for (char& c : root)
            if (c == '/') c = '\\';
        char full[1024];
        GetFullPathNameA(root.c_str(), sizeof full, full, nullptr);
        ancestors.push_back(full);
        for (int level = 0; level < 4; ++level) {
            const std::string& last = ancestors.back();
            ancestors.push_back(last.substr(0, last.rfind('\\')));
        }
        for (const FixtureEntry& entry : fixture) {
            if (entry.kind == FixtureEntry::Kind::directory)
                folders.push_back(entry.path);
            else
                files.push_back(entry.path);
        }
    }

    void run(uint32_t calls) {
        std::printf("== seed %llu\n", (unsigned long long)seed);
        SetCurrentDirectoryA(root.c_str());
        for (number = 1; number <= calls; ++number) step();
        // Closes what the seed left open, so that it does not pile up over a long range of seeds.
        // Slots already closed are skipped, because their value may by now belong to another
        // object. Values of failed calls are passed too, and their results ignored.
        for (Slot& slot : slots) {
            if (slot.closeIssued) continue;
            if (slot.kind == Slot::Kind::search)
                FindClose(slot.value);
            else
                CloseHandle(slot.value);
        }
        SetCurrentDirectoryA(root.c_str());
    }

  private:
    // ---- names --------------------------------------------------------------------------------
    std::string folderName() { return folders.empty() ? "." : random.pick(folders); }
    // A folder in a quarter of the draws, otherwise a file or link. folderName() has "." to fall
    // back on, but the list of files has no such substitute, so each fixture needs at least one
    // file or link.
    std::string entryName() {
        if (random.percent(25)) return folderName();
        return random.pick(files);
    }
    std::string newName() {
        // So few names are made up that later calls can meet what earlier ones created. They
        // differ in case, hold spaces or end in a dot, which Windows strips from a name.
        static const char* const made[] = {"new0.txt", "New1", "new2.TXT", "n e w3", "new4."};
        switch (random.below(5)) {
        case 0:
            return folderName() + "/" + random.pick(made);
        case 1:
            return random.pick(files) + ".bak";
        case 2:
            return "New Folder/x.txt";
        default:
            return random.pick(made);
        }
    }
    std::string specialName(bool pattern) {
        static const char* const names[] = {".",       "..", "../root", "../up", "",  "nul",
                                            "NUL.txt", "Z:", "*",       "?",     ".."};
        // Choices 0 to 10 index the table above, 11 to 13 are the names built below, and 14 and
        // 15, reached only when a pattern is wanted, lead to the pattern table at the end. Adding
        // a name to the table shifts these numbers, and the device choices 5, 6, 7 and 11 with
        // them.
        uint32_t choice = random.below(pattern ? 16 : 14);
        // Device names and drives part the two sides' trees for the rest of a seed: seldom.
        const bool parting = choice == 5 || choice == 6 || choice == 7 || choice == 11;
        // A device or drive choice survives in a fifth of its draws; otherwise it becomes choice
        // 0, the name ".".
        if (parting && !random.percent(20)) choice = 0;
        if (choice < std::size(names)) {
            const std::string name = names[choice];
            if (name == "Z:") return "Z:" + random.pick(files);
            return name;
        }
        if (choice == 11) return folderName() + "/nul";
        if (choice == 12) {
            // 300 letters are more than a single component may have on either system, where the
            // usual limit is 255, and more than MAX_PATH.
            std::string longName;
            for (int i = 0; i < 300; ++i) longName += char('a' + random.below(26));
            return longName;
        }
        // Seen from the root this climbs to q and comes down again to the same file, so it tests
        // the resolving of ".." without leaving the seed's directories.
        if (choice == 13) return "../../up/root/" + random.pick(files);
        static const char* const patterns[] = {"*.",     "a*.", "*..",   ".*.", "* .",    "*. .",
                                               "*..*",   "*.*", "*.txt", "a*",  "?lpha*", "*.?",
                                               "*?.txt", "<",   "*>",    "\"*", "a<.txt", "?????"};
        std::string prefix = random.percent(40) ? folderName() + "/" : "";
        return prefix + random.pick(patterns);
    }
    std::string wildcarded(std::string name, bool dosWildcards) {
        // Without a slash rfind returns npos, and adding 1 wraps it to 0, so the whole name is the
        // leaf. A name that is empty or ends in a slash has no leaf and simply gets a star.
        const size_t leaf = name.rfind('/') + 1;
        if (leaf >= name.size()) return name + "*";
        // At a character, never inside one's UTF-8: names the A calls cannot carry as UTF-8
        // reach Windows as U+FFFD, while Linux keeps their bytes.
        size_t at = leaf + random.below(uint32_t(name.size() - leaf));
        while (at > leaf && (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80) --at;
        // The end of the character that begins at at. In "d/éa" the leaf starts at byte 2; a draw
        // that lands on byte 3, the second half of é, is moved back to 2, and next becomes 4.
        size_t next = at + 1;
        while (next < name.size() && (static_cast<unsigned char>(name[next]) & 0xC0) == 0x80)
            ++next;
        static const char* const plain[] = {"?", "*", "*", "?"};
        // Windows' file name matching treats these three as the DOS forms of the star, the
        // question mark and the dot.
        static const char* const dos[] = {"<", ">", "\""};
        const std::string wildcard = dosWildcards ? random.pick(dos) : random.pick(plain);
        // Replaces the character, inserts before it, or appends: "d/éa" with "?" at é becomes
        // "d/?a", "d/?éa" or "d/éa?".
        switch (random.below(3)) {
        case 0:
            return name.substr(0, at) + wildcard + name.substr(next);
        case 1:
            return name.substr(0, at) + wildcard + name.substr(at);
        default:
            return name + wildcard;
        }
    }

    enum class Purpose { open, find, full, enter, stat };

    // A name drawn from the fixture and its variants, with the root as a marker.
    std::string drawName(Purpose purpose) {
        // The name is put together with plain slashes and gets its mixed separators only at the
        // end. The steps between search for '/', so none of them may move below the last loop.
        std::string name;
        const uint32_t base = random.below(100);
        // For entering, draws 0 to 49 give a folder and 50 to 61 any entry; for the other purposes
        // 0 to 61 all give an entry. After that 16 in a hundred are new names and 22 special ones.
        if (purpose == Purpose::enter && base < 50)
            name = folderName();
        else if (base < 62)
            name = entryName();
        else if (base < 78)
            name = newName();
        else
            name = specialName(purpose == Purpose::find);
        if (random.percent(25)) name = otherCase(random, name);
        const uint32_t wildcardChance = purpose == Purpose::find ? 45 : 6;
        if (random.percent(wildcardChance)) name = wildcarded(name, random.percent(10));
        if (random.percent(4)) {
            static const char* const trails[] = {".", "..", " ", ". ", " .", "..."};
            name += random.pick(trails);
        }
        // Puts a detour in front of the last component: "logs/a.log" becomes
        // "logs/nodir/../a.log". Whether a missing directory before ".." matters is one of the
        // things the two sides must agree on.
        if (random.percent(6)) {
            const size_t leaf = name.rfind('/') + 1;
            static const char* const steps[] = {"./", "nodir/../", "FOLDER/../"};
            std::string step = random.pick(steps);
            if (step == "FOLDER/../") step = folderName() + "/../";
            name.insert(leaf, step);
        }
        if (random.percent(4)) name = "nodir/" + name;
        // This replaces the name drawn so far, whatever was done to it, by one that uses a file as
        // if it were a directory.
        if (random.percent(3)) name = random.pick(files) + "/x";
        if (random.percent(5)) name += "/";
        // A name that begins with a separator already stands for a path outside the fixture.
        if (random.percent(30) && (name.empty() || name[0] != '/'))
            name = std::string(1, random.percent(70) ? rootBackslashed : rootSlashed) + "/" + name;
        // Each slash becomes a backslash in 70 of 100 cases and is now and then followed by a
        // second one, so "logs/a.log" may be typed with either separator or a doubled one.
        std::string typed;
        for (char c : name) {
            if (c != '/') {
                typed += c;
                continue;
            }
            typed += random.percent(70) ? '\\' : '/';
            if (random.percent(4)) typed += '\\';
        }
        return typed;
    }
    // The name as the call is given it.
    std::string real(const std::string& drawn) const {
        // The constructor left only backslashes in root, so the plain marker inserts it as it is
        // and the other turns each one into a slash. The drawn name supplies the separator that
        // follows.
        std::string name;
        for (char c : drawn) {
            if (c == rootBackslashed)
                name += root;
            else if (c == rootSlashed) {
                for (char r : root) name += r == '\\' ? '/' : r;
            } else
                name += c;
        }
        return name;
    }
    // The name as the transcript shows it.
    static std::string shown(const std::string& drawn) {
        // The markers get fixed words in place of the root, whose real text differs between the
        // sides, and the two words differ so that the separators used can still be told from the
        // transcript.
        std::string name;
        for (char c : drawn) {
            if (c == rootBackslashed)
                name += "{root}";
            else if (c == rootSlashed)
                name += "{root/}";
            else
                name += c;
        }
        return quoted(name);
    }

    // A full path as the transcript shows it: below the root's ancestors (named alike on both
    // sides), relative to the root with '/'; anywhere else "<outside>" and its last component.
    std::string relativePath(const std::string& full) const {
        for (size_t level = 0; level < ancestors.size(); ++level) {
            const std::string& base = ancestors[level];
            std::string up = "~";
            for (size_t i = 0; i < level; ++i) up += "/..";
            if (full == base) return up;
            if (within(full, base)) {
                std::string rest = full.substr(base.size());
                for (char& c : rest)
                    if (c == '\\') c = '/';
                return quoted(up + rest);
            }
        }
        // Elsewhere the leading directories depend on the machine, so only the last component can
        // be compared.
        const size_t slash = full.rfind('\\');
        return "<outside>" + quoted(slash == std::string::npos ? full : full.substr(slash + 1));
    }

    // The separator after the prefix is required, so that S\q2 does not count as lying in S\q.
    // Bytes are compared, so a difference in case makes two paths different.
    static bool within(const std::string& full, const std::string& base) {
        return full == base ||
               (full.size() > base.size() && full.compare(0, base.size(), base) == 0 &&
                full[base.size()] == '\\');
    }

    // ---- handles ------------------------------------------------------------------------------
    void made(Slot::Kind kind, HANDLE value) {
        slots.push_back({kind, value});
        // Counts failed calls and searches too. That can only retire a closed handle sooner than
        // needed, never too late.
        ++creations;
    }
    std::string slotName(size_t index) const {
        // Files, events and searches share one numbering from 1, so a run may hold h1, f2 and h3.
        return format("%c%lu", slots[index].kind == Slot::Kind::search ? 'f' : 'h',
                      (unsigned long)(index + 1));
    }
    // A file or event handle held, one closed before anything was made since (so that Windows
    // cannot have given its value to a new object), a pseudo-handle, null or no handle at all.
    Argument kernelHandle() {
        // If h2 is closed while creations is 5, it stays in this list until the next making raises
        // the count to 6. Passing a handle after its close is thus exercised, without the danger
        // of reaching a newer object under the same value.
        std::vector<size_t> usable;
        for (size_t i = 0; i < slots.size(); ++i) {
            const Slot& slot = slots[i];
            if (slot.kind == Slot::Kind::search) continue;
            if (!slot.closeIssued || slot.creationsAtClose == creations) usable.push_back(i);
        }
        if (!usable.empty() && random.percent(80)) {
            const size_t index = random.pick(usable);
            // What a failed open left is a value with a meaning of its own, shown as such, so
            // that the table can tell the current process's pseudo-handle wherever it comes from.
            const HANDLE value = slots[index].value;
            // The value -1 is both what a failed CreateFileA returns and Windows' pseudo-handle
            // for the current process, so it must not be shown under the slot's name.
            if (value == INVALID_HANDLE_VALUE) return {value, "process"};
            if (value == nullptr) return {value, "null"};
            return {value, slotName(index)};
        }
        switch (random.below(4)) {
        case 0:
            return {GetCurrentThread(), "thread"};
        case 1:
            return {INVALID_HANDLE_VALUE, "process"};
        case 2:
            return {nullptr, "null"};
        default:
            return {bogusHandle, "bogus"};
        }
    }
    // A search held, or none at all; a closed search is never passed, as Windows' search handles
    // are memory it has freed.
    std::pair<Argument, size_t> searchHandle() {
        // The second part of the result is the slot's index, which findClose needs to mark it, or
        // SIZE_MAX when the handle comes from no slot.
        std::vector<size_t> usable;
        for (size_t i = 0; i < slots.size(); ++i)
            if (slots[i].kind == Slot::Kind::search && !slots[i].closeIssued) usable.push_back(i);
        if (!usable.empty() && random.percent(90)) {
            const size_t index = random.pick(usable);
            return {{slots[index].value, slotName(index)}, index};
        }
        if (random.percent(50)) return {{INVALID_HANDLE_VALUE, "invalid"}, SIZE_MAX};
        return {{nullptr, "null"}, SIZE_MAX};
    }
    // Records the result and names it. It adds a slot even for a failure, so that the numbers of
    // later handles do not shift when one side fails; for the same reason it must run exactly once
    // for each making call.
    std::string madeHandle(HANDLE value, Slot::Kind kind) {
        made(kind, value);
        if (value == INVALID_HANDLE_VALUE) return "INVALID";
        if (value == nullptr) return "NULL";
        return slotName(slots.size() - 1);
    }

    // ---- the transcript -----------------------------------------------------------------------
    void begin() { SetLastError(untouchedError); }
    // The last error is read before anything else here can change it. Callers owe the same care:
    // between the call and this line they may only format text, or must save the error and put it
    // back as setCurrentDirectory does. A dash means that the call left begin()'s value alone.
    void line(const std::string& call, const std::string& result) {
        const DWORD error = GetLastError();
        const std::string shownError =
            error == untouchedError ? std::string("-") : format("%lu", (unsigned long)error);
        std::printf("%u %s => %s err=%s\n", number, call.c_str(), result.c_str(),
                    shownError.c_str());
        // Flushed line by line, so that a run that crashes or hangs still shows every call that
        // was finished.
        std::fflush(stdout);
    }
    static std::string boolean(BOOL value) { return value ? "TRUE" : "FALSE"; }
    // Attributes as letters, so that the table can name one: Read-only, Hidden, System,
    // Directory, Archive, Normal, reparse point (Link), then any other bits in hexadecimal.
    static std::string attributes(DWORD value) {
        static const struct {
            DWORD bit;
            char letter;
        } named[] = {{0x1, 'R'},  {0x2, 'H'},  {0x4, 'S'},  {0x10, 'D'},
                     {0x20, 'A'}, {0x80, 'N'}, {0x400, 'L'}};
        std::string letters;
        // Each named bit is cleared once its letter is out, so only unnamed ones are left for the
        // number: 0x21 gives "RA", 0x810 gives "D+0x800" and 0 gives "-".
        for (const auto& attribute : named) {
            if (!(value & attribute.bit)) continue;
            letters += attribute.letter;
            value &= ~attribute.bit;
        }
        if (value) letters += format("+0x%lx", (unsigned long)value);
        return letters.empty() ? "-" : letters;
    }
    // Starts with a space, as callers append it directly to a handle's name or to TRUE.
    static std::string findData(const WIN32_FIND_DATAA& data) {
        const uint64_t size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        return format(" name=%s alt=%s attr=%s size=%llu time=%s", quoted(data.cFileName).c_str(),
                      quoted(data.cAlternateFileName).c_str(),
                      attributes(data.dwFileAttributes).c_str(), (unsigned long long)size,
                      relativeTime(data.ftLastWriteTime).c_str());
    }

    // ---- the calls ----------------------------------------------------------------------------
    void createFile() {
        static const DWORD accesses[] = {0,
                                         GENERIC_READ,
                                         GENERIC_WRITE,
                                         GENERIC_READ | GENERIC_WRITE,
                                         GENERIC_READ | GENERIC_WRITE,
                                         GENERIC_READ,
                                         FILE_READ_DATA,
                                         FILE_WRITE_DATA,
                                         FILE_APPEND_DATA,
                                         FILE_READ_DATA | FILE_WRITE_DATA,
                                         FILE_READ_ATTRIBUTES,
                                         FILE_WRITE_ATTRIBUTES,
                                         GENERIC_ALL,
                                         GENERIC_EXECUTE,
                                         DELETE,
                                         SYNCHRONIZE | FILE_READ_DATA,
                                         READ_CONTROL};
        DWORD access = random.pick(accesses);
        if (random.percent(15)) access |= random.pick(accesses);
        // Any mix of the three sharing bits, read (1), write (2) and delete (4), including none.
        const DWORD share = random.below(8);
        // Opens of what exists, and makings, most; emptying is rarer, and its comparison under
        // Wine often ends a seed (the excused differences).
        static const DWORD dispositions[] = {
            CREATE_NEW,    CREATE_NEW,    CREATE_ALWAYS, CREATE_ALWAYS, OPEN_EXISTING,
            OPEN_EXISTING, OPEN_EXISTING, OPEN_ALWAYS,   OPEN_ALWAYS,   TRUNCATE_EXISTING};
        // The valid dispositions are 1 to 5; in 3 of 100 draws the value is 0 or 6, just outside
        // them at either end.
        const DWORD disposition =
            random.percent(97) ? random.pick(dispositions) : 6 * random.below(2);
        // Windows opens a directory only with FILE_FLAG_BACKUP_SEMANTICS, so this one flag decides
        // between success and failure for the folder names drawn below.
        static const DWORD flagChoices[] = {0,
                                            FILE_ATTRIBUTE_NORMAL,
                                            FILE_ATTRIBUTE_NORMAL,
                                            FILE_ATTRIBUTE_NORMAL,
                                            FILE_FLAG_BACKUP_SEMANTICS,
                                            FILE_ATTRIBUTE_READONLY,
                                            FILE_ATTRIBUTE_ARCHIVE,
                                            FILE_FLAG_WRITE_THROUGH,
                                            FILE_FLAG_SEQUENTIAL_SCAN};
        const DWORD flags = random.pick(flagChoices);
        const std::string name = drawName(Purpose::open);
        const std::string call = format(
            "CreateFileA(%s, 0x%lx, %lu, %lu, 0x%lx)", shown(name).c_str(), (unsigned long)access,
            (unsigned long)share, (unsigned long)disposition, (unsigned long)flags);
        const std::string typed = real(name);
        // Names and texts are ready by now, so nothing but the call itself comes between setting
        // the error and reading it.
        begin();
        const HANDLE handle =
            CreateFileA(typed.c_str(), access, share, nullptr, disposition, flags, nullptr);
        line(call, madeHandle(handle, Slot::Kind::file));
    }
    void readFile() {
        const Argument file = kernelHandle();
        static const DWORD counts[] = {0, 1, 4, 16, 64};
        const DWORD count = random.pick(counts);
        char buffer[64];
        // A known filling makes bytes show that the call counts as read but never wrote.
        std::memset(buffer, '#', sizeof buffer);
        // No count asked for here comes near this value, so it tells a call that stored 0 from one
        // that stored nothing.
        DWORD done = 0xDDDD;
        begin();
        const BOOL ok = ReadFile(file.value, buffer, count, &done, nullptr);
        std::string result = boolean(ok);
        if (done != 0xDDDD) result += format(" read=%lu", (unsigned long)done);
        // The buffer is as large as the largest count, so the check also keeps the copy inside it
        // should a wrong count come back.
        if (ok && done <= count) result += " " + quoted(std::string(buffer, done));
        line(format("ReadFile(%s, %lu)", file.text.c_str(), (unsigned long)count), result);
    }
    void writeFile() {
        const Argument file = kernelHandle();
        std::string data;
        const uint32_t length = random.percent(10) ? 0 : 1 + random.below(20);
        for (uint32_t i = 0; i < length; ++i) data += char('A' + random.below(26));
        DWORD done = 0xDDDD;
        begin();
        const BOOL ok = WriteFile(file.value, data.data(), DWORD(data.size()), &done, nullptr);
        std::string result = boolean(ok);
        if (done != 0xDDDD) result += format(" written=%lu", (unsigned long)done);
        line(format("WriteFile(%s, %s)", file.text.c_str(), quoted(data).c_str()), result);
    }
    void closeHandle() {
        const Argument handle = kernelHandle();
        // The slot is found by its name, not by its value, because Windows may have given several
        // slots the same value over time. "process", "null", "thread" and "bogus" match none, so
        // closing them marks nothing.
        for (size_t i = 0; i < slots.size(); ++i) {
            if (slots[i].kind == Slot::Kind::search || slotName(i) != handle.text) continue;
            slots[i].closeIssued = true;
            slots[i].creationsAtClose = creations;
        }
        begin();
        const BOOL ok = CloseHandle(handle.value);
        line(format("CloseHandle(%s)", handle.text.c_str()), boolean(ok));
    }
    void findFirst() {
        const std::string name = drawName(Purpose::find);
        const std::string typed = real(name);
        WIN32_FIND_DATAA data;
        std::memset(&data, 0, sizeof data);
        begin();
        const HANDLE search = FindFirstFileA(typed.c_str(), &data);
        std::string result = madeHandle(search, Slot::Kind::search);
        if (search != INVALID_HANDLE_VALUE) result += findData(data);
        line(format("FindFirstFileA(%s)", shown(name).c_str()), result);
    }
    void findNext() {
        const auto [search, index] = searchHandle();
        WIN32_FIND_DATAA data;
        std::memset(&data, 0, sizeof data);
        begin();
        const BOOL ok = FindNextFileA(search.value, &data);
        std::string result = boolean(ok);
        if (ok) result += findData(data);
        line(format("FindNextFileA(%s)", search.text.c_str()), result);
        (void)index;
    }
    void findClose() {
        const auto [search, index] = searchHandle();
        // Marked before the call and whatever it returns, so that this search is not drawn again.
        if (index != SIZE_MAX) slots[index].closeIssued = true;
        begin();
        const BOOL ok = FindClose(search.value);
        line(format("FindClose(%s)", search.text.c_str()), boolean(ok));
    }
    // A buffer size for a result of `need` characters, in terms of it.
    std::pair<DWORD, std::string> bufferSize(DWORD need) {
        // need is the length without the terminating null. For a path of 20 characters a size of
        // 20 is therefore one too small, and 21 is the smallest that fits.
        switch (random.below(6)) {
        case 0:
            return {0, "0"};
        case 1:
            return {need, "need"};
        case 2:
            return {need + 1, "need+1"};
        case 3:
            return {MAX_PATH, "260"};
        default:
            return {1024, "1024"};
        }
    }
    static std::string relativeLength(DWORD value, DWORD need) {
        // Lengths depend on where the root lies, so they are shown against need: a path of 20
        // characters gives "need+0" when it fits and "need+1" when the buffer is too small, as the
        // size then asked for includes the null. Zero means failure and stays 0.
        if (value == 0) return "0";
        return format("need%+ld", long(value) - long(need));
    }
    void fullPath() {
        const std::string name = drawName(Purpose::full);
        const std::string typed = real(name);
        char buffer[1024];
        // A first call with ample room only measures the result; begin() later wipes out the error
        // it may leave.
        const DWORD need = GetFullPathNameA(typed.c_str(), sizeof buffer, buffer, nullptr);
        const auto [size, sizeText] = bufferSize(need);
        std::memset(buffer, 'Q', sizeof buffer);
        char untouched = 0;
        // Points at a local, so that a call that leaves the pointer alone can be told from one
        // that sets it to null.
        LPSTR part = &untouched;
        begin();
        const DWORD result = GetFullPathNameA(typed.c_str(), size, size ? buffer : nullptr, &part);
        std::string shownResult = relativeLength(result, need);
        // A result below the size means that the path fitted and is terminated, and only then may
        // the buffer be read as text. If it was changed without that, the transcript says just
        // that it was written.
        if (buffer[0] != 'Q' && result < size) {
            shownResult += " " + relativePath(buffer);
            if (part == &untouched)
                shownResult += " part=untouched";
            else if (part == nullptr)
                shownResult += " part=NULL";
            else if (part >= buffer && part < buffer + result)
                shownResult += " part=" + quoted(part);
            else
                shownResult += " part=elsewhere";
        } else if (buffer[0] != 'Q') {
            shownResult += " buffer=written";
        }
        line(format("GetFullPathNameA(%s, %s)", shown(name).c_str(), sizeText.c_str()),
             shownResult);
    }
    void currentDirectory() {
        char buffer[1024];
        const DWORD need = GetCurrentDirectoryA(sizeof buffer, buffer);
        const auto [size, sizeText] = bufferSize(need);
        std::memset(buffer, 'Q', sizeof buffer);
        begin();
        const DWORD result = GetCurrentDirectoryA(size, size ? buffer : nullptr);
        std::string shownResult = relativeLength(result, need);
        if (buffer[0] != 'Q' && result < size)
            shownResult += " " + relativePath(buffer);
        else if (buffer[0] != 'Q')
            shownResult += " buffer=written";
        line(format("GetCurrentDirectoryA(%s)", sizeText.c_str()), shownResult);
    }
    void setCurrentDirectory() {
        const std::string name = drawName(Purpose::enter);
        const std::string typed = real(name);
        // Windows holds a handle on its current directory: one closed before may be its value.
        ++creations;
        begin();
        const BOOL ok = SetCurrentDirectoryA(typed.c_str());
        std::string result = boolean(ok);
        // Saved at once, because the check below makes calls that may set an error of their own.
        const DWORD error = GetLastError();
        // Relative names must not climb out of the seed's own directories.
        char buffer[1024];
        // The run may stay in q or below. From q even a name that climbs two levels ends in
        // s<seed>, still the seed's own directory, while from p it would leave it. A current
        // directory that cannot be read also sends the run back to the root.
        const DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
        if (length == 0 || length >= sizeof buffer || !within(buffer, ancestors[2])) {
            SetCurrentDirectoryA(root.c_str());
            result += " (back to the root)";
        }
        SetLastError(error);
        line(format("SetCurrentDirectoryA(%s)", shown(name).c_str()), result);
    }
    void statName() {
        const std::string name = drawName(Purpose::stat);
        const std::string typed = real(name);
        struct stat info;
        std::memset(&info, 0, sizeof info);
        errno = 0;
        begin();
        const int result = stat(typed.c_str(), &info);
        // Copied before any formatting, which may change errno.
        const int error = errno;
        std::string shownResult = format("%d", result);
        // Device numbers mean nothing across systems, so only whether st_dev equals st_rdev is
        // shown.
        if (result == 0)
            shownResult += format(" time=%s mode=0%o dev=rdev:%s size=%lld nlink=%d",
                                  relativeTime(info.st_mtime).c_str(), unsigned(info.st_mode),
                                  info.st_dev == info.st_rdev ? "yes" : "no",
                                  (long long)info.st_size, int(info.st_nlink));
        else
            shownResult += " errno=" + errnoName(error);
        line(format("stat(%s)", shown(name).c_str()), shownResult);
    }
    void createEvent() {
        const BOOL manual = BOOL(random.below(2));
        const BOOL initial = BOOL(random.below(2));
        std::string name;
        // The seed in the name keeps seeds apart, and three names per seed make it likely that one
        // is created again while it is still open. Windows then returns a handle and sets an error
        // as well, which line() shows.
        if (random.percent(25))
            name = format("ev%llu-%u", (unsigned long long)seed, random.below(3));
        begin();
        const HANDLE event =
            CreateEventA(nullptr, manual, initial, name.empty() ? nullptr : name.c_str());
        line(format("CreateEventA(%d, %d, %s)", manual, initial,
                    name.empty() ? "NULL" : quoted(name).c_str()),
             madeHandle(event, Slot::Kind::event));
    }
    void setOrResetEvent() {
        // Files, pseudo-handles and null are drawn here as well as events, so the errors for the
        // wrong kind of object are compared too.
        const Argument event = kernelHandle();
        const bool set = random.percent(60);
        begin();
        const BOOL ok = set ? SetEvent(event.value) : ResetEvent(event.value);
        line(format("%s(%s)", set ? "SetEvent" : "ResetEvent", event.text.c_str()), boolean(ok));
    }
    void waitOne() {
        const Argument handle = kernelHandle();
        begin();
        // With a timeout of 0 the call never blocks, so an event that nobody sets cannot hang the
        // run. A successful wait resets an event created without manual reset, so it affects later
        // lines.
        const DWORD result = WaitForSingleObject(handle.value, 0);
        line(format("WaitForSingleObject(%s, 0)", handle.text.c_str()),
             format("%lu", (unsigned long)result));
    }
    void waitMany() {
        HANDLE handles[MAXIMUM_WAIT_OBJECTS + 1];
        const uint32_t drawn = 1 + random.below(4);
        std::string listed;
        for (uint32_t i = 0; i < drawn; ++i) {
            const Argument handle = kernelHandle();
            handles[i] = handle.value;
            listed += (i ? "," : "") + handle.text;
        }
        DWORD count = drawn;
        // Three draws in a hundred pass no handles at all, and two pass one more than the limit.
        const uint32_t odd = random.below(100);
        if (odd < 3)
            count = 0;
        else if (odd < 5) {
            // Fills the array to its last element, index MAXIMUM_WAIT_OBJECTS, so that the call
            // never sees an unset handle. The transcript lists only the handles drawn, next to the
            // full count.
            for (uint32_t i = drawn; i <= MAXIMUM_WAIT_OBJECTS; ++i) handles[i] = handles[0];
            count = MAXIMUM_WAIT_OBJECTS + 1;
        }
        const BOOL all = BOOL(random.below(2));
        begin();
        const DWORD result = WaitForMultipleObjects(count, handles, all, 0);
        line(format("WaitForMultipleObjects(%lu, {%s}, %d, 0)", (unsigned long)count,
                    listed.c_str(), all),
             format("%lu", (unsigned long)result));
    }

    void step() {
        // The limits are running totals out of 120: findFirst, for example, has 50 to 63, or 14
        // parts. Moving one, or adding a draw anywhere, changes the sequence of existing seeds, so
        // both sides must be built from the same source.
        const uint32_t choice = random.below(120);
        if (choice < 26)
            createFile();
        else if (choice < 34)
            readFile();
        else if (choice < 42)
            writeFile();
        else if (choice < 50)
            closeHandle();
        else if (choice < 64)
            findFirst();
        else if (choice < 76)
            findNext();
        else if (choice < 80)
            findClose();
        else if (choice < 89)
            fullPath();
        else if (choice < 91)
            currentDirectory();
        else if (choice < 96)
            setCurrentDirectory();
        else if (choice < 106)
            statName();
        else if (choice < 109)
            createEvent();
        else if (choice < 112)
            setOrResetEvent();
        else if (choice < 116)
            waitOne();
        else
            waitMany();
    }

    // The only source of chance in a run. The order of draws is part of a seed's meaning.
    RandomSource random;
    const uint64_t seed;
    const std::vector<FixtureEntry> fixture;
    // With backslashes only and no separator at the end.
    std::string root;
    std::vector<std::string> ancestors; // the root's full path, then its parents'
    std::vector<std::string> folders;
    std::vector<std::string> files; // and links
    std::vector<Slot> slots;
    uint32_t creations = 0;
    unsigned number = 0;
};

// Calls that make their system's lasting objects on first use (the C run-time's and the
// system's own), before any handle of a seed is closed: such an object must not get a value a
// seed has just closed.
void warmUp(const std::string& side) {
    // The results do not matter, only the first use. A kind of call added to step() that creates
    // lasting objects of its own needs a counterpart here.
    struct stat info;
    stat(side.c_str(), &info);
    WIN32_FIND_DATAA data;
    const HANDLE search = FindFirstFileA((side + "\\*").c_str(), &data);
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
    CloseHandle(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    char buffer[MAX_PATH];
    GetFullPathNameA(side.c_str(), sizeof buffer, buffer, nullptr);
    GetCurrentDirectoryA(sizeof buffer, buffer);
    WaitForSingleObject(GetCurrentThread(), 0);
}

} // namespace
} // namespace differential

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s SIDE FIRST LAST CALLS\n", argv[0]);
        return 2;
    }
    const std::string side = argv[1];
    // Text that is not a number reads as 0.
    const uint64_t first = std::strtoull(argv[2], nullptr, 10);
    const uint64_t last = std::strtoull(argv[3], nullptr, 10);
    const uint32_t calls = uint32_t(std::strtoul(argv[4], nullptr, 10));
    differential::warmUp(side);
    // Both ends are included. Each seed gets a new SeedRun, so handle names and line numbers start
    // again at 1, while the process and its warmed-up objects stay the same.
    for (uint64_t seed = first; seed <= last; ++seed) {
        // Follows the style of SIDE: /tmp/a and seed 7 give /tmp/a/s7/p/q/up/root. The fixture
        // must lie under exactly this path.
        const char separator = side.find('\\') != std::string::npos ? '\\' : '/';
        differential::SeedRun run(seed, side + separator + "s" + std::to_string(seed) + separator +
                                            "p" + separator + "q" + separator + "up" + separator +
                                            "root");
        run.run(calls);
    }
    return 0;
}
