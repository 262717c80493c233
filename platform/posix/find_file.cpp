// Family: FindFirstFileA, FindNextFileA and FindClose. Win32 calls of this family only; names,
// listings and the search record come from the mechanisms.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/posix/mechanisms/directory_entries.h"
#include "platform/posix/mechanisms/entry.h"
#include "platform/posix/mechanisms/errors.h"
#include "platform/posix/mechanisms/handle_table.h"
#include "platform/posix/mechanisms/held_directory.h"
#include "platform/posix/mechanisms/letter_case.h"
#include "platform/posix/mechanisms/name_lookup.h"
#include "platform/posix/mechanisms/path_rules.h"
#include "platform/posix/mechanisms/process_object.h"
#include "platform/posix/mechanisms/refused_characters.h"
#include "platform/posix/mechanisms/search_pattern.h"
#include "platform/posix/mechanisms/search_record.h"
#include "platform/posix/mechanisms/short_bytes.h"
#include "platform/posix/mechanisms/system_calls.h"

namespace posix_layer {
namespace {

struct Search : KernelObject {
    Search() : KernelObject(Kind::Find) {}
    ~Search() override {
        if (directory >= 0) ::close(directory);
    }
    std::mutex lock;                // one FindNextFileA at a time per handle
    int directory = -1;             // the directory listed, open for as long as the search
    std::string folder;             // its full path with the separator that ends it
    std::vector<std::string> names; // in the order they are returned, once restSorted
    size_t next = 0;
    // Most searches want only the first match: the rest are put in order when asked for.
    bool restSorted = false;
};

// Whether a last component is dots alone, past the `.` and `..` that folding takes: Windows trims
// them all, leaving its directory with a trailing separator, which names no entry.
bool onlyDots(std::string_view leaf) {
    return leaf.size() > 2 && leaf.find_first_not_of('.') == std::string_view::npos;
}

FILETIME fileTime(const struct timespec& time) {
    // 100-nanosecond ticks since 1601-01-01; earlier times cannot be written. The nanoseconds
    // lie in [0, 10^9), so they divide as unsigned.
    constexpr int64_t secondsFrom1601To1970 = 11644473600;
    int64_t ticks = (int64_t(time.tv_sec) + secondsFrom1601To1970) * 10000000 +
                    int64_t(uint32_t(time.tv_nsec) / 100u);
    if (ticks < 0) ticks = 0;
    return FILETIME{DWORD(uint64_t(ticks)), DWORD(uint64_t(ticks) >> 32)};
}

// `link`: the entry is a symbolic link, which `info` describes only when it names nothing.
[[gnu::always_inline]] inline void fill(std::string_view name, const struct stat& info, bool link,
                                        WIN32_FIND_DATAA& data) {
    // Every field before the names is written once, and the short name is empty; the long name
    // is NUL-terminated.
    std::memset(data.cAlternateFileName, 0, sizeof data.cAlternateFileName);
    const bool directory = S_ISDIR(info.st_mode);
    // Windows marks every plain file for archiving until a backup clears the mark.
    DWORD attributes = directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
    // Windows reports a link as a reparse point, with its tag, beside what it leads to.
    if (link) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    data.dwFileAttributes = attributes;
    data.dwReserved0 = link ? IO_REPARSE_TAG_SYMLINK : 0;
    data.dwReserved1 = 0;
    // POSIX keeps no creation time; no file can have been made after its last change. That is
    // most often its last write, converted once.
    data.ftLastWriteTime = fileTime(info.st_mtim);
    data.ftCreationTime =
        info.st_ctim.tv_sec < info.st_mtim.tv_sec ? fileTime(info.st_ctim) : data.ftLastWriteTime;
    data.ftLastAccessTime = fileTime(info.st_atim);
    // A link that names nothing has no data: its own size is that of the name it holds.
    const uint64_t size = directory || S_ISLNK(info.st_mode) ? 0 : uint64_t(info.st_size);
    data.nFileSizeHigh = DWORD(size >> 32);
    data.nFileSizeLow = DWORD(size);
    // A name is most often short: moved in words, without a call.
    copyBytes(data.cFileName, name.data(), name.size());
    data.cFileName[name.size()] = '\0';
}

// What the entry itself is: a symbolic link reports its target, a dangling one the link; `link`
// tells which entries are links, and `targetError` why a link's target could not be looked at
// (ENOENT when it names nothing, ELOOP when it leads round in a circle). One call for anything
// but a link.
bool describe(int directory, const char* name, struct stat& info, bool& link, int& targetError) {
    if (statAt(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    link = S_ISLNK(info.st_mode);
    struct stat target;
    if (!link) return true;
    if (statAt(directory, name, &target, 0) == 0)
        info = target;
    else
        targetError = errno;
    return true;
}

// The next entry still present, skipping those removed since the directory was read: `nothingLeft`
// when none is, or the code of a look at an entry that failed, which says nothing about whether
// the entry is there. The first is remembered for the stat that may follow, with `changesBefore`
// read before the listing.
DWORD fillNext(Search& search, WIN32_FIND_DATAA& data, DWORD nothingLeft,
               uint64_t changesBefore = 0) {
    struct stat info;
    while (search.next < search.names.size()) {
        if (search.next == 1 && !search.restSorted) {
            std::sort(
                search.names.begin() + 1, search.names.end(),
                [](const std::string& a, const std::string& b) { return listedBefore(a, b); });
            search.restSorted = true;
        }
        const std::string& name = search.names[search.next++];
        bool link;
        int targetError = 0;
        if (describe(search.directory, name.c_str(), info, link, targetError)) {
            fill(name, info, link, data);
            // The entry is named by its directory's path and the name, as a file resolved
            // through this search is; a stat of a link whose target it cannot look at fails for
            // that target's reason.
            if (search.next == 1)
                rememberLookup(search.folder, name,
                               S_ISLNK(info.st_mode)
                                   ? StatResult{targetError, errorFromErrno(targetError)}
                                   : StatResult{0, ERROR_SUCCESS},
                               &info, changesBefore);
            return ERROR_SUCCESS;
        }
        if (errno != ENOENT) return errorFromErrno(errno);
    }
    return nothingLeft;
}

// A search for one name has nothing more to give: when no plain handle is free, every such
// handle names this one object, which nothing changes, so that looking a name up allocates
// nothing.
const std::shared_ptr<Search>& singleEntrySearch() {
    static NeverDestroyed<std::shared_ptr<Search>> instance(std::make_shared<Search>());
    return instance.get();
}

HANDLE insertSearch(std::shared_ptr<Search> search) {
    HANDLE handle = insertHandle(std::move(search));
    if (!handle)
        return fail(INVALID_HANDLE_VALUE, ERROR_TOO_MANY_OPEN_FILES); // the handle table is full
    return handle;
}

// Every entry of the directory that `folder` names matching `pattern`, first in listing order.
// `madeFolder`: `folder` is part of a full path made of a relative name, and what the lookup
// needs to know of it to look it up below the directory it was made against, as the relative
// name would be, not by a path that may no longer lead there, or lead elsewhere; null otherwise.
HANDLE listMatches(const std::string& folder, std::string_view pattern, WIN32_FIND_DATAA& data,
                   uint64_t changesBefore, const MadeFromRelative* madeFolder) {
    NameLookup name;
    if (madeFolder != nullptr)
        name.resolveMade(folder.c_str(), folder.size(), *madeFolder);
    else
        name.resolve(folder.c_str(), folder.size());
    if (const DWORD refusal = name.verdict(NameLookup::Intent::list))
        return fail(INVALID_HANDLE_VALUE, refusal);
    auto search = std::make_shared<Search>();
    search->folder = folder == "\\" ? folder : folder + '\\';
    search->directory = openAt(name.directory(), name.path(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (search->directory < 0)
        return fail(INVALID_HANDLE_VALUE, errorFromErrno(errno, ERROR_PATH_NOT_FOUND));
    // Windows lists no `.` or `..` at the root of a drive.
    const bool root = folder == "\\";
    const SearchPattern matcher(pattern);
    DirectoryEntries entries(search->directory);
    while (const char* found = entries.next()) {
        const size_t length = std::strlen(found);
        if (length >= MAX_PATH) continue; // cFileName cannot hold it
        const bool dotEntry = found[0] == '.' && (length == 1 || (length == 2 && found[1] == '.'));
        if ((dotEntry && root) || !matcher.matches(std::string_view(found, length))) continue;
        // A backslash is a separator to every caller: a name holding one, which only Linux can
        // make, could not be named again, and its full path would name another entry.
        if (std::memchr(found, '\\', length) != nullptr) continue;
        search->names.emplace_back(found, length);
    }
    if (entries.error() != 0) return fail(INVALID_HANDLE_VALUE, errorFromErrno(entries.error()));
    if (!search->names.empty()) {
        auto first = std::min_element(
            search->names.begin(), search->names.end(),
            [](const std::string& a, const std::string& b) { return listedBefore(a, b); });
        std::iter_swap(search->names.begin(), first);
    }
    // Where the pattern matches its own text, the directory holds no entry named like it, in
    // any case, or the pattern would have matched that entry: a stat of the pattern as a name
    // finds nothing. (`a*.` is not matched by its own text, which stops no star at its dot.)
    if (matcher.matches(pattern))
        rememberLookup(search->folder, pattern, {ENOENT, ERROR_FILE_NOT_FOUND}, nullptr,
                       changesBefore);
    if (const DWORD error = fillNext(*search, data, ERROR_FILE_NOT_FOUND, changesBefore))
        return fail(INVALID_HANDLE_VALUE, error);
    return insertSearch(std::move(search));
}

// The entries matching the last component of the full path `full` as a pattern; `madeFolder` as
// for listMatches.
HANDLE listIn(const std::string& full, WIN32_FIND_DATAA& data, uint64_t changesBefore,
              const MadeFromRelative* madeFolder) {
    const size_t split = full.find_last_of('\\');
    if (full.find_first_of("*?") < split) return fail(INVALID_HANDLE_VALUE, ERROR_INVALID_NAME);
    return listMatches(split == 0 ? std::string("\\") : full.substr(0, split),
                       std::string_view(full).substr(split + 1), data, changesBefore, madeFolder);
}

// listIn() for `fileName`, relative or, where `made` says so, the full path just made of a
// relative name.
HANDLE listFor(LPCSTR fileName, const MadeFromRelative* made, WIN32_FIND_DATAA& data,
               uint64_t changesBefore) {
    std::string full;
    if (!fullPathOf(fileName, full)) return INVALID_HANDLE_VALUE; // reads the current directory
    if (made == nullptr && isSeparator(fileName[0]))
        return listIn(full, data, changesBefore, nullptr);
    // The folder is made of the same relative name, against the same directory; its components
    // are not known plain, and the lookup checks that directory is still the one in force.
    const uint64_t generation = made ? made->directoryGeneration : heldDirectory::seenGeneration;
    const MadeFromRelative madeFolder{std::string_view::npos, nullptr, 0, 0, true, generation};
    return listIn(full, data, changesBefore, &madeFolder);
}

// Whether the last component of `name` (which holds no wildcard), as typed, is dots alone.
bool endsInDotsAlone(const char* name) {
    const char* leaf = name;
    for (const char* at = name; *at != '\0'; ++at)
        if (isSeparator(*at)) leaf = at + 1;
    return onlyDots(leaf);
}

// The code for a name whose directory is missing: Windows calls the name invalid when that
// directory's part of it holds a character no name may hold.
DWORD missingDirectoryCode(const char* name) {
    size_t split = 0;
    for (size_t at = 0; name[at] != '\0'; ++at)
        if (isSeparator(name[at])) split = at;
    return split != 0 && holdsRefusedCharacter(std::string(name, split).c_str())
               ? ERROR_INVALID_NAME
               : ERROR_PATH_NOT_FOUND;
}

// A name that is missing as typed and ends in dots: the entries it matches as a pattern, where
// the dots match nothing. Apart from the way of every look that finds its name.
[[gnu::cold, gnu::noinline]] HANDLE listWithoutTrailingDots(const char* fileName,
                                                            const MadeFromRelative* made,
                                                            WIN32_FIND_DATAA& data,
                                                            uint64_t changesBefore) {
    if (endsInDotsAlone(fileName)) return fail(INVALID_HANDLE_VALUE, ERROR_FILE_NOT_FOUND);
    return listFor(fileName, made, data, changesBefore);
}

// The search for a name its lookup refused with `refusal`, for `outcome`, apart from that way
// too.
[[gnu::cold, gnu::noinline]] HANDLE refuseName(const char* fileName, const MadeFromRelative* made,
                                               NameLookup::Outcome outcome, DWORD refusal,
                                               WIN32_FIND_DATAA& data, uint64_t changesBefore) {
    if (endsInDotsAlone(fileName)) return fail(INVALID_HANDLE_VALUE, ERROR_FILE_NOT_FOUND);
    // A last component too long for any entry may fit once its trailing dots go.
    if (outcome == NameLookup::Outcome::invalidComponent &&
        fileName[std::strlen(fileName) - 1] == '.')
        return listWithoutTrailingDots(fileName, made, data, changesBefore);
    if (refusal == ERROR_PATH_NOT_FOUND) refusal = missingDirectoryCode(fileName);
    if (refusal != ERROR_CANT_RESOLVE_FILENAME) return fail(INVALID_HANDLE_VALUE, refusal);
    // A symbolic link leading round in a circle cannot be looked through, yet it is an entry of
    // its directory, which lists it; a circle on the way to that directory fails the listing.
    // What the listing remembers holds from before it looks.
    return listFor(fileName, made, data, changeCount());
}

// The entries matching the pattern `fileName`; `made` as for listFor.
HANDLE listPattern(const char* fileName, const MadeFromRelative* made, WIN32_FIND_DATAA& data,
                   uint64_t changesBefore) {
    const HANDLE search = listFor(fileName, made, data, changesBefore);
    if (search == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND)
        SetLastError(missingDirectoryCode(fileName));
    return search;
}

// Whether the last component of the `length` bytes at `name` holds one of the DOS wildcards,
// which make a pattern of it as a `*` or a `?` does.
bool holdsDosWildcard(const char* name, size_t length) {
    for (size_t at = length; at > 0 && !isSeparator(name[at - 1]); --at)
        if (name[at - 1] == '<' || name[at - 1] == '>' || name[at - 1] == '"') return true;
    return false;
}

// A search for a name ending in a separator, which names nothing to search for in the directory
// it names: none is there when that directory exists, and the path to it is missing otherwise.
[[gnu::cold, gnu::noinline]] HANDLE searchBelow(const char* fileName, size_t length) {
    if (std::strspn(fileName, "\\/") == length)
        return fail(INVALID_HANDLE_VALUE, ERROR_FILE_NOT_FOUND); // the root
    NameLookup name;
    switch (name.resolve(fileName, length)) {
    case NameLookup::Outcome::found:
        return fail(INVALID_HANDLE_VALUE, ERROR_FILE_NOT_FOUND);
    case NameLookup::Outcome::missingLeaf:
        if (name.error() != 0) break; // in a directory it may not list
        [[fallthrough]];
    case NameLookup::Outcome::missingFolder:
    case NameLookup::Outcome::fileAsFolder:
    case NameLookup::Outcome::fileDeeper:
        // As for a missing directory, a character no name may hold makes the name invalid.
        return fail(INVALID_HANDLE_VALUE,
                    holdsRefusedCharacter(fileName) ? ERROR_INVALID_NAME : ERROR_PATH_NOT_FOUND);
    case NameLookup::Outcome::failed:
    case NameLookup::Outcome::invalidComponent:
        break;
    }
    return fail(INVALID_HANDLE_VALUE, name.verdict(NameLookup::Intent::find));
}

// Whether a stat of the typed name could be answered from this search: not when its last
// component is `.` or `..`, which the fold replaces by a directory's own name, so that the name
// the search found is not the one typed.
bool foldKeepsLeaf(std::string_view typedLeaf) {
    return typedLeaf != "." && typedLeaf != "..";
}

// Fills `data` for the current directory itself, which `name` found through the directory's
// descriptor and knows only by the text it was entered by, in the letter case typed then:
// Windows describes the entry that text names, as the directory's parent stores it (a link
// the directory was entered through included). That text looked up afresh, where it still
// leads to the same directory; else the directory by its typed name.
[[gnu::cold, gnu::noinline]] void fillCurrentDirectory(const NameLookup& name,
                                                       WIN32_FIND_DATAA& data) {
    std::string current;
    NameLookup again;
    if (currentDirectoryPath(current) &&
        again.resolve(current.c_str()) == NameLookup::Outcome::found && !again.leaf().empty() &&
        again.info().st_ino == name.info().st_ino && again.info().st_dev == name.info().st_dev) {
        fill(again.leaf(), again.info(), again.isLink(), data);
        return;
    }
    fill(name.leaf(), name.info(), name.isLink(), data);
}

// Unlikely: what a watch's look at one existing name never takes, which is laid out off its road.
HANDLE findFirst(LPCSTR fileName, WIN32_FIND_DATAA& data) {
    // Read before anything is looked at: a change made while the search looks is a change since.
    const uint64_t changesBefore = changeCount();
    if (!fileName || fileName[0] == '\0') [[unlikely]]
        return fail(INVALID_HANDLE_VALUE, ERROR_PATH_NOT_FOUND);
    // The full path just made of a relative name says already how long it is and whether it
    // holds a wildcard.
    size_t whole = 0;
    const MadeFromRelative* made =
        isSeparator(fileName[0]) ? madeFromRelativeText(fileName, whole) : nullptr;
    if (made == nullptr) whole = std::strlen(fileName);
    const size_t length = made && !made->mayHoldWildcards
                              ? whole
                              : wildcardAt(fileName, whole); // the whole name when it holds none
    // A trailing separator leaves nothing to search for; that includes the root alone.
    if (isSeparator(fileName[whole - 1])) [[unlikely]]
        return searchBelow(fileName, whole);
    // A full path just made of a relative name was seen to hold no DOS wildcard either.
    const bool pattern =
        length != whole || ((!made || made->mayHoldWildcards) && holdsDosWildcard(fileName, whole));
    if (!pattern) {
        // One name: one lookup, and only a miss reads the directory. What it finds is looked up
        // straight into the search record.
        NameLookup name(searchStatusRoom());
        NameLookup::Outcome outcome = name.resolve(fileName, length, made);
        size_t leafAt = name.typedLeafStart();
        if (leafAt == std::string_view::npos) [[unlikely]] {
            const void* backslash = memrchr(fileName, '\\', length);
            const void* slash = memrchr(fileName, '/', length);
            const char* last = static_cast<const char*>(backslash > slash ? backslash : slash);
            leafAt = last ? size_t(last - fileName) + 1 : 0;
        }
        // What a stat of the name would report, under the name the caller will make of it: the
        // typed directory part with the leaf as found.
        const std::string_view typed(fileName, length);
        const bool named = outcome == NameLookup::Outcome::found && !name.leaf().empty();
        if (foldKeepsLeaf(typed.substr(leafAt))) {
            if (name.keepsRememberedText())
                rememberLookupOfRelative(statResult(name), &name.info(), changesBefore);
            else
                rememberLookup(typed.substr(0, leafAt), named ? name.leaf() : typed.substr(leafAt),
                               statResult(name), &name.info(), changesBefore);
        }
        // Dots left at the end match nothing, as they do in a pattern: `noext.` finds `noext`.
        const bool trailingDot = !name.leaf().empty() && name.leaf().back() == '.';
        if (outcome == NameLookup::Outcome::missingLeaf && trailingDot) [[unlikely]]
            return listWithoutTrailingDots(fileName, made, data, changesBefore);
        if (const DWORD refusal = name.verdict(NameLookup::Intent::find)) [[unlikely]]
            return refuseName(fileName, made, outcome, refusal, data, changesBefore);
        if (name.leaf().empty() || name.leaf().size() >= MAX_PATH) [[unlikely]]
            return fail(INVALID_HANDLE_VALUE,
                        ERROR_FILE_NOT_FOUND); // the root has no entry of its own
        if (name.leafIsCurrentDirectoryText()) [[unlikely]]
            fillCurrentDirectory(name, data);
        else
            fill(name.leaf(), name.info(), name.isLink(), data);
        if (HANDLE plain = claimPlainHandle(KernelObject::Kind::Find)) return plain;
        return insertSearch(singleEntrySearch());
    }
    return listPattern(fileName, made, data, changesBefore);
}

} // namespace
} // namespace posix_layer

HANDLE FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData) {
    return posix_layer::entry(INVALID_HANDLE_VALUE, [&] {
        if (!findData) [[unlikely]]
            return posix_layer::fail(INVALID_HANDLE_VALUE, ERROR_INVALID_PARAMETER);
        return posix_layer::findFirst(fileName, *findData);
    });
}

BOOL FindNextFileA(HANDLE findFile, LPWIN32_FIND_DATAA findData) {
    return posix_layer::entry(FALSE, [&] {
        using Kind = posix_layer::KernelObject::Kind;
        if (posix_layer::isPlainHandle(findFile,
                                       Kind::Find)) // a search for one name, which has given it
            return posix_layer::fail(FALSE,
                                     findData ? ERROR_NO_MORE_FILES : ERROR_INVALID_PARAMETER);
        auto search = posix_layer::handleArgument<posix_layer::Search>(findFile, Kind::Find,
                                                                       findData != nullptr);
        if (!search) return FALSE;
        std::lock_guard<std::mutex> guard(search->lock);
        if (const DWORD error = posix_layer::fillNext(*search, *findData, ERROR_NO_MORE_FILES))
            return posix_layer::fail(FALSE, error);
        return TRUE;
    });
}

BOOL FindClose(HANDLE findFile) {
    return posix_layer::entry(FALSE, [&] {
        // Closing a search changes nothing a stat reads: what it remembered holds one call longer.
        posix_layer::carryLookupPast();
        using Kind = posix_layer::KernelObject::Kind;
        if (posix_layer::releasePlainHandle(findFile, Kind::Find)) return TRUE;
        // Only a search handle may be closed here; other kinds belong to CloseHandle.
        if (!posix_layer::removeHandleOf(findFile, Kind::Find))
            return posix_layer::fail(FALSE, ERROR_INVALID_HANDLE);
        return TRUE;
    });
}
