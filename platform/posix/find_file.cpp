// FindFirstFileA, FindNextFileA and FindClose of the POSIX layer.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "platform/posix/errors.h"
#include "platform/posix/full_path.h"
#include "platform/posix/handles.h"

namespace posix {
namespace {

struct Search : KernelObject {
    Search() : KernelObject(Kind::Find) {}
    std::mutex lock;                // one FindNextFileA at a time per handle
    std::string directory;          // system form, ending in '/'
    std::vector<std::string> names; // in the order they are returned, once restSorted
    size_t next = 0;
    // Most searches want only the first match: the rest are put in order when asked for.
    bool restSorted = false;
};

unsigned char upper(unsigned char c) {
    return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
}

// Globs compared without ASCII letter case, as Wine matches: `?` is exactly one character and `*`
// any run, and once the name is used up, dots and stars left in the pattern match nothing (so
// `*.*` and `*.` list every name). The DOS meanings (`*.` for names without a dot, `?` matching
// nothing before a dot) are not given.
bool matches(std::string_view pattern, const char* name) {
    size_t p = 0, n = 0;
    size_t starAt = std::string::npos, resumeAt = 0;
    while (name[n] != '\0') {
        if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            resumeAt = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || upper(pattern[p]) == upper(name[n]))) {
            ++p;
            ++n;
        } else if (starAt != std::string::npos) {
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && (pattern[p] == '*' || pattern[p] == '.')) ++p;
    return p == pattern.size();
}

// `.` and `..` first, then by upper-cased bytes as an NTFS volume lists them; names that differ
// only in case (possible here, not on Windows) keep a fixed order by their bytes.
bool listedBefore(const std::string& a, const std::string& b) {
    auto rank = [](const std::string& s) { return s == "." ? 0 : s == ".." ? 1 : 2; };
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        unsigned char x = upper(a[i]), y = upper(b[i]);
        if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

FILETIME fileTime(const struct timespec& time) {
    // 100-nanosecond ticks since 1601-01-01; earlier times cannot be written.
    constexpr int64_t secondsFrom1601To1970 = 11644473600;
    int64_t ticks = (int64_t(time.tv_sec) + secondsFrom1601To1970) * 10000000 + time.tv_nsec / 100;
    if (ticks < 0) ticks = 0;
    return FILETIME{DWORD(uint64_t(ticks)), DWORD(uint64_t(ticks) >> 32)};
}

void fill(std::string_view name, const struct stat& info, WIN32_FIND_DATAA& data) {
    std::memset(&data, 0, sizeof data);
    const bool directory = S_ISDIR(info.st_mode);
    // Windows marks every plain file for archiving until a backup clears the mark.
    data.dwFileAttributes = directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        data.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    // POSIX keeps no creation time; no file can have been made after its last change.
    const struct timespec& changed =
        info.st_ctim.tv_sec < info.st_mtim.tv_sec ? info.st_ctim : info.st_mtim;
    data.ftCreationTime = fileTime(changed);
    data.ftLastAccessTime = fileTime(info.st_atim);
    data.ftLastWriteTime = fileTime(info.st_mtim);
    if (!directory) {
        const uint64_t size = uint64_t(info.st_size);
        data.nFileSizeHigh = DWORD(size >> 32);
        data.nFileSizeLow = DWORD(size);
    }
    std::memcpy(data.cFileName, name.data(), name.size());
    data.cFileName[name.size()] = '\0';
}

// What the entry itself is: a symbolic link reports its target, a dangling one the link.
bool describe(const std::string& path, struct stat& info) {
    if ((::stat)(path.c_str(), &info) == 0) return true;
    return ::lstat(path.c_str(), &info) == 0;
}

// The next entry still present, skipping those removed since the directory was read.
bool fillNext(Search& search, WIN32_FIND_DATAA& data) {
    struct stat info;
    while (search.next < search.names.size()) {
        if (search.next == 1 && !search.restSorted) {
            std::sort(search.names.begin() + 1, search.names.end(), listedBefore);
            search.restSorted = true;
        }
        const std::string& name = search.names[search.next++];
        if (describe(search.directory + name, info)) {
            fill(name, info, data);
            return true;
        }
    }
    return false;
}

// ENOTDIR: Windows names a plain file used as the searched directory an invalid name, and any
// deeper misuse a missing path.
DWORD notADirectoryCode(const std::string& directory) {
    struct stat info;
    std::string parent = directory.size() > 1 ? directory.substr(0, directory.size() - 1) : "/";
    if ((::stat)(parent.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) return ERROR_INVALID_NAME;
    return ERROR_PATH_NOT_FOUND;
}

HANDLE fail(DWORD code) {
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
}

HANDLE findFirst(LPCSTR fileName, WIN32_FIND_DATAA& data) {
    if (!fileName || fileName[0] == '\0') return fail(ERROR_PATH_NOT_FOUND);
    // A trailing separator leaves nothing to search for; that includes the root alone.
    if (isSeparator(fileName[std::strlen(fileName) - 1])) return fail(ERROR_FILE_NOT_FOUND);
    // A name the caller has already resolved (as every watched name is) is not folded again.
    std::string folded;
    std::string_view full = fileName;
    if (!isFolded(fileName)) {
        if (!fullPathOf(fileName, folded)) return INVALID_HANDLE_VALUE;
        full = folded;
    }
    if (full.back() == '\\') return fail(ERROR_FILE_NOT_FOUND);
    const size_t split = full.find_last_of('\\');
    // A plain loop: find_first_of with a set calls memchr once per character.
    size_t firstWildcard = std::string::npos;
    for (size_t i = 0; i < full.size(); ++i) {
        if (full[i] == '*' || full[i] == '?') {
            firstWildcard = i;
            break;
        }
    }
    if (firstWildcard < split) return fail(ERROR_INVALID_NAME);
    const std::string_view leaf = full.substr(split + 1);
    const std::string path = systemPath(full);
    bool found = false;
    if (firstWildcard == std::string::npos && leaf.size() < MAX_PATH) {
        // The exact name is one lookup; only when it is absent does the directory have to be
        // read, for the same name in another letter case.
        struct stat info;
        if (::lstat(path.c_str(), &info) == 0) {
            if (S_ISLNK(info.st_mode)) describe(path, info);
            fill(leaf, info, data);
            found = true;
        } else if (errno == ENOTDIR) {
            return fail(notADirectoryCode(path.substr(0, split + 1)));
        } else if (errno != ENOENT) {
            return fail(errorFromErrno(errno));
        }
    }
    auto search = std::make_shared<Search>();
    search->directory.assign(path, 0, split + 1);
    if (!found) {
        DIR* stream = ::opendir(search->directory.c_str());
        if (!stream) {
            if (errno == ENOTDIR) return fail(notADirectoryCode(search->directory));
            return fail(errorFromErrno(errno, ERROR_PATH_NOT_FOUND));
        }
        // Windows lists no `.` or `..` at the root of a drive.
        const bool root = search->directory == "/";
        try {
            while (const struct dirent* entry = ::readdir(stream)) {
                const char* name = entry->d_name;
                if (std::strlen(name) >= MAX_PATH) continue; // cFileName cannot hold it
                if (root && (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)) continue;
                if (matches(leaf, name)) search->names.emplace_back(name);
            }
        } catch (const std::bad_alloc&) {
            ::closedir(stream);
            throw;
        }
        ::closedir(stream);
        if (!search->names.empty()) {
            auto first = std::min_element(search->names.begin(), search->names.end(), listedBefore);
            std::iter_swap(search->names.begin(), first);
        }
        if (!fillNext(*search, data)) return fail(ERROR_FILE_NOT_FOUND);
    }
    HANDLE handle = insertHandle(search);
    if (!handle) return fail(ERROR_TOO_MANY_OPEN_FILES); // the handle table is full
    return handle;
}

} // namespace
} // namespace posix

HANDLE FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData) {
    if (!findData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    try {
        return posix::findFirst(fileName, *findData);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

BOOL FindNextFileA(HANDLE findFile, LPWIN32_FIND_DATAA findData) {
    auto search = posix::lookupHandleAs<posix::Search>(findFile, posix::KernelObject::Kind::Find);
    if (!search) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!findData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(search->lock);
    if (!posix::fillNext(*search, *findData)) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return TRUE;
}

BOOL FindClose(HANDLE findFile) {
    // Only a search handle may be closed here; other kinds belong to CloseHandle.
    if (!posix::lookupHandleAs<posix::Search>(findFile, posix::KernelObject::Kind::Find) ||
        !posix::removeHandle(findFile)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
