// Fuzz target: name resolution (GetFullPathNameA, the FindFirstFileA family, CreateFileA, stat,
// File) on any bytes, the case-insensitive choice among listed names of any length, and the
// lookup of a name through such a listing fed to it in place of the system's.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "files/file.h"
#include "platform/posix/mechanisms/letter_case.h"
#include "platform/posix/mechanisms/listed_match.h"
#include "platform/win32.h"

namespace {

// A value no call under test ever reports, so a call that leaves last-error alone is visible.
constexpr DWORD untouchedError = 0x2468ACE0u;
constexpr unsigned char fill = 0xA5;

std::filesystem::path* sandbox = nullptr;

void check(bool holds, const char* what, const std::string& name) {
    if (holds) return;
    std::fprintf(stderr, "invariant broken: %s (name \"%s\", %zu bytes)\n", what, name.c_str(),
                 name.size());
    std::abort();
}

bool untouched(const char* buffer, DWORD size) {
    for (DWORD i = 0; i < size; ++i) {
        if (static_cast<unsigned char>(buffer[i]) != fill) return false;
    }
    return true;
}

void removeSandbox() {
    if (sandbox == nullptr) return;
    std::error_code error;
    std::filesystem::remove_all(*sandbox, error);
}

// Every call runs with the size asked for, a few sizes around it, too-small ones and big ones;
// each buffer is allocated to its exact size so that a write past the end is caught at once.
void checkFullPath(const std::string& name, DWORD smallSize) {
    const char* cname = name.c_str();
    SetLastError(untouchedError);
    DWORD needed = GetFullPathNameA(cname, 0, nullptr, nullptr);
    if (needed != 0) check(GetLastError() == untouchedError, "size query set last-error", name);

    std::vector<DWORD> sizes = {1, smallSize, MAX_PATH, 32768};
    if (needed > 1) sizes.push_back(needed - 1);
    if (needed > 0) sizes.insert(sizes.end(), {needed, needed + 1});

    std::string first;
    bool succeeded = false;
    for (DWORD size : sizes) {
        std::unique_ptr<char[]> buffer(new char[size]);
        std::memset(buffer.get(), fill, size);
        char marker = 0;
        char* filePart = &marker;
        SetLastError(untouchedError);
        DWORD result = GetFullPathNameA(cname, size, buffer.get(), &filePart);

        if (result == 0) {
            check(needed == 0, "fails although the size query succeeded", name);
            check(untouched(buffer.get(), size), "failure wrote to the buffer", name);
            check(filePart == &marker, "failure set filePart", name);
            continue;
        }
        check(needed != 0, "succeeds although the size query failed", name);
        check(GetLastError() == untouchedError, "a call that did not fail set last-error", name);
        if (result >= size) {
            check(result > size, "too small: size needed not above the size given", name);
            check(result == needed, "too small: size needed differs from the size query", name);
            check(untouched(buffer.get(), size), "too small: buffer written", name);
            check(filePart == &marker, "too small: filePart set", name);
            continue;
        }
        const char* text = buffer.get();
        check(result + 1 == needed, "length differs from the size query minus the NUL", name);
        check(text[result] == '\0', "result not NUL-terminated at its length", name);
        check(std::strlen(text) == result, "strlen differs from the returned length", name);
        check(text[0] == '\\', "a full path that does not start at the root", name);
        // filePart is purely textual: null exactly when the path ends in a separator.
        const char* lastSeparator = std::strrchr(text, '\\');
        if (text[result - 1] == '\\') {
            check(filePart == nullptr, "filePart set for a path ending in a separator", name);
        } else {
            check(filePart == lastSeparator + 1, "filePart not after the last separator", name);
        }
        std::string resolved(text, result);
        if (!succeeded) {
            first = resolved;
            succeeded = true;
        } else {
            check(resolved == first, "the result depends on the buffer size", name);
        }
    }
}

// The last component of the full path, or "" when there is none.
std::string lastComponent(const std::string& name) {
    std::vector<char> full(65536);
    char* filePart = nullptr;
    DWORD result = GetFullPathNameA(name.c_str(), DWORD(full.size()), full.data(), &filePart);
    if (result == 0 || result >= full.size() || filePart == nullptr) return "";
    return filePart;
}

std::string withoutTrailingDots(const std::string& text) {
    size_t kept = text.find_last_not_of('.');
    return kept == std::string::npos ? std::string() : text.substr(0, kept + 1);
}

void checkEntry(const WIN32_FIND_DATAA& found, const std::string& name) {
    const char* end = static_cast<const char*>(std::memchr(found.cFileName, '\0', MAX_PATH));
    check(end != nullptr, "cFileName not NUL-terminated", name);
    check(end != found.cFileName, "empty cFileName", name);
    check(std::strchr(found.cFileName, '/') == nullptr, "cFileName holds a separator", name);
    check(std::memchr(found.cAlternateFileName, '\0', sizeof found.cAlternateFileName) != nullptr,
          "cAlternateFileName not NUL-terminated", name);
}

void checkFind(const std::string& name) {
    WIN32_FIND_DATAA found;
    std::memset(&found, fill, sizeof found);
    SetLastError(untouchedError);
    HANDLE search = FindFirstFileA(name.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        check(error != untouchedError && error != ERROR_SUCCESS, "failure without an error", name);
        return;
    }
    check(search != nullptr, "a null search handle", name);
    check(GetLastError() == untouchedError, "success set last-error", name);
    checkEntry(found, name);
    // Without wildcards (the DOS ones `<`, `>` and `"` included) the one entry found is the last
    // component of the full path; Windows trims trailing dots before it searches, so they are
    // left out of the comparison.
    std::string leaf = lastComponent(name);
    if (!leaf.empty() && leaf.find_first_of("*?<>\"") == std::string::npos) {
        check(posix_layer::equalIgnoringCase(withoutTrailingDots(found.cFileName),
                                             withoutTrailingDots(leaf)),
              "found another name", name);
    }
    // A search is also closed half-way: a root or system directory can be long.
    for (int count = 0; count < 300; ++count) {
        std::memset(&found, fill, sizeof found);
        SetLastError(untouchedError);
        if (!FindNextFileA(search, &found)) {
            check(GetLastError() == ERROR_NO_MORE_FILES, "listing ends without error 18", name);
            break;
        }
        check(GetLastError() == untouchedError, "next entry set last-error", name);
        checkEntry(found, name);
    }
    SetLastError(untouchedError);
    check(FindClose(search) != FALSE, "FindClose failed", name);
    check(GetLastError() == untouchedError, "FindClose set last-error", name);
}

// Opens only for reading, and only inside the sandbox: a device elsewhere may act on an open.
void checkOpenAndStat(const std::string& name) {
    struct stat info;
    errno = 0;
    if (stat(name.c_str(), &info) != 0) check(errno != 0, "stat failed without errno", name);
    std::vector<char> full(65536);
    DWORD result = GetFullPathNameA(name.c_str(), DWORD(full.size()), full.data(), nullptr);
    std::string sandboxPath = sandbox->string();
    for (char& ch : sandboxPath) ch = ch == '/' ? '\\' : ch;
    if (result == 0 || result >= full.size() ||
        std::string(full.data()).compare(0, sandboxPath.size(), sandboxPath) != 0)
        return;
    SetLastError(untouchedError);
    HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD error = GetLastError();
    if (file == INVALID_HANDLE_VALUE) {
        check(error != untouchedError && error != ERROR_SUCCESS, "open failed without an error",
              name);
        return;
    }
    check(error == ERROR_SUCCESS, "a successful open left last-error set", name);
    check(CloseHandle(file) != FALSE, "CloseHandle failed", name);
}

void checkFile(const std::string& name) {
    File* file = new File(name.c_str());
    const String* path = file->getPath();
    check(path != nullptr, "File without a path", name);
    const char* data = path->getData();
    size_t length = size_t(path->getLength());
    check(data[length] == '\0', "path not NUL-terminated", name);
    check(std::strlen(data) == length, "path length differs from strlen", name);
    check(std::memchr(data, '/', length) == nullptr, "forward slash left in the path", name);

    // The directory part is the full path's, whatever the last component resolved to.
    std::string backslashed = name;
    for (char& ch : backslashed) ch = ch == '/' ? '\\' : ch;
    std::vector<char> full(65536);
    char* filePart = nullptr;
    DWORD result =
        GetFullPathNameA(backslashed.c_str(), DWORD(full.size()), full.data(), &filePart);
    if (result != 0 && result < full.size()) {
        std::string resolved(data, length);
        if (filePart == nullptr) {
            check(resolved == full.data(), "a directory name did not keep its full path", name);
        } else {
            std::string directory(full.data(), size_t(filePart - full.data()));
            check(resolved.compare(0, directory.size(), directory) == 0,
                  "the directory part is not the full path's", name);
            check(resolved.size() > directory.size(), "the last component was lost", name);
        }
    }
    delete file;
}

void makeFile(const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary);
    out << "x";
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Relative names land in a small tree of files and directories made once for the run.
    std::string pattern = (std::filesystem::temp_directory_path() / "mtimewait-fuzz-XXXXXX");
    std::vector<char> templ(pattern.begin(), pattern.end());
    templ.push_back('\0');
    if (mkdtemp(templ.data()) == nullptr) std::abort();
    sandbox = new std::filesystem::path(templ.data());
    std::atexit(removeSandbox);
    const std::filesystem::path& root = *sandbox;
    for (const char* directory : {"dir/Sub", "empty", "Mixed.Dir", "dots..", "s p a c e"}) {
        std::filesystem::create_directories(root / directory);
    }
    for (const char* file :
         {"ReadMe.txt", "abc.TXT", "ABD.txt", "a.log", "noext", "x.y.z", "_under", "-dash",
          "dir/inner.txt", "dir/Sub/deep.LOG", "Mixed.Dir/File.Name.txtx", "\xC3\xA9t\xC3\xA9.txt",
          "\xFF\xFE.bin", "dir/Sub/\xCE\xB1\xCE\xB2.txt"}) {
        makeFile(root / file);
    }
    makeFile(root / std::string(200, 'L'));
    if (!SetCurrentDirectoryA(root.c_str())) std::abort();
    return 0;
}

// The entry a directory listing gives for `typed`, by the plain rule: with `preferExact` one equal
// byte for byte, else the first equal without regard to case in listing order.
std::string expectedMatch(const std::string& typed, bool preferExact,
                          const std::vector<std::string>& listing) {
    if (preferExact) {
        for (const std::string& listed : listing)
            if (listed == typed && !listed.empty()) return listed;
    }
    std::string best;
    for (const std::string& listed : listing) {
        if (listed.empty() || !posix_layer::equalIgnoringCase(listed, typed)) continue;
        if (best.empty() || posix_layer::listedBefore(listed, best)) best = listed;
    }
    return best;
}

// Listed names of any length, some stretched past NAME_MAX by repetition, as file systems that
// count in UTF-16 units list them; the typed name is short or long too.
void checkListedMatch(FuzzedDataProvider& input, const std::string& typed) {
    const bool preferExact = input.ConsumeBool();
    std::vector<std::string> listing;
    const int count = input.ConsumeIntegralInRange<int>(0, 8);
    for (int i = 0; i < count; ++i) {
        std::string listed = input.ConsumeRandomLengthString(64);
        const int stretch = input.ConsumeIntegralInRange<int>(1, 40);
        std::string name;
        for (int j = 0; j < stretch; ++j) name += listed;
        listed.resize(std::strlen(listed.c_str())); // a listed name ends at its NUL too
        name.resize(std::strlen(name.c_str()));
        listing.push_back(name);
    }
    // Sometimes a listed name in another case than typed, the usual way a match is found.
    if (!listing.empty() && input.ConsumeBool()) listing.push_back(typed);
    posix_layer::ListedMatch match(typed, preferExact);
    for (const std::string& listed : listing)
        if (match.consider(listed)) break;
    const std::string expected = expectedMatch(typed, preferExact, listing);
    check(match.found() == !expected.empty(), "listed match found or missed wrongly", typed);
    check(std::string(match.name()) == expected, "listed match chose another entry", typed);
}

// The listing every directory gives while checkFedLookup runs; the system's when null.
const std::vector<std::string>* fedListing = nullptr;

// The lookup's reading of a listing, wrapped at link time (fuzz/CMakeLists.txt), by the name the
// compiler gives it.
extern "C" int
__real__ZN11posix_layer12weighListingEiRNS_11ListedMatchE(int folder,
                                                          posix_layer::ListedMatch& match);
extern "C" int
__wrap__ZN11posix_layer12weighListingEiRNS_11ListedMatchE(int folder,
                                                          posix_layer::ListedMatch& match) {
    if (fedListing == nullptr)
        return __real__ZN11posix_layer12weighListingEiRNS_11ListedMatchE(folder, match);
    for (const std::string& listed : *fedListing)
        if (match.consider(listed)) break;
    return 0;
}

std::string asciiUpper(std::string text) {
    for (char& ch : text)
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
    return text;
}

// The name looked up while every directory lists names of any length, among them, at times, the
// name itself in another case (past NAME_MAX when the name is): whatever the listing matches is
// examined as that entry, once, and an entry the system does not have is no failure of the
// lookup's own (code 1), whatever the listing said.
void checkFedLookup(FuzzedDataProvider& input, const std::string& typed) {
    if (typed.empty()) return;
    const bool upperFirst = input.ConsumeBool();
    const bool exactLast = input.ConsumeBool();
    std::vector<std::string> listing;
    const int count = input.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < count; ++i) {
        std::string listed = input.ConsumeRandomLengthString(64);
        const int stretch = input.ConsumeIntegralInRange<int>(1, 20);
        std::string name;
        for (int j = 0; j < stretch; ++j) name += listed;
        name.resize(std::strlen(name.c_str()));
        listing.push_back(name);
    }
    if (upperFirst) listing.insert(listing.begin(), asciiUpper(typed));
    if (exactLast) listing.push_back(typed);
    fedListing = &listing;
    WIN32_FIND_DATAA found;
    std::memset(&found, fill, sizeof found);
    SetLastError(untouchedError);
    const HANDLE search = FindFirstFileA(typed.c_str(), &found);
    const DWORD error = GetLastError();
    struct stat info;
    errno = 0;
    const int statted = stat(typed.c_str(), &info);
    const int statError = errno;
    fedListing = nullptr;
    if (search == INVALID_HANDLE_VALUE) {
        check(error != untouchedError && error != ERROR_SUCCESS, "fed: failure without an error",
              typed);
        check(error != ERROR_INVALID_FUNCTION, "fed: the lookup's own code 1", typed);
    } else {
        checkEntry(found, typed);
        check(FindClose(search) != FALSE, "fed: FindClose failed", typed);
    }
    if (statted != 0) check(statError != 0, "fed: stat failed without errno", typed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    DWORD smallSize = input.ConsumeIntegralInRange<DWORD>(1, 300);
    const std::string typedListed = input.ConsumeRandomLengthString(600);
    const std::string typed = typedListed.substr(0, std::strlen(typedListed.c_str()));
    checkListedMatch(input, typed);
    checkFedLookup(input, typed);
    std::string name = input.ConsumeRemainingBytesAsString();
    // The calls take C strings: the name ends at the first NUL.
    name.resize(std::strlen(name.c_str()));
    checkFullPath(name, smallSize);
    checkFind(name);
    checkOpenAndStat(name);
    checkFile(name);
    return 0;
}
