// Mechanism: one way from a Windows name to what the system's calls take, for every call of the
// layer that is given a name: folded, looked up one component at a time without regard to letter
// case when the name as typed is missing, a relative name through the current directory's
// descriptor; and one answer to what the lookup's outcome means for the call that asked. No
// Win32 family lives here.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/mechanisms/descriptor.h"
#include "platform/posix/mechanisms/errors.h"
#include "platform/posix/mechanisms/held_directory.h"
#include "platform/posix/mechanisms/search_record.h"
#include "platform/win32.h"

namespace posix_layer {

class NameLookup {
  public:
    enum class Outcome {
        found,            // `info()` describes it, a symbolic link's target (or the dangling link)
        missingLeaf,      // its directory exists; the last component names nothing there, as
                          // typed or as the listing has it (none where it may not be listed);
                          // with `error()` set, what the listing had was gone at each look
        missingFolder,    // a directory on the way is missing (`error()` as for missingLeaf)
        fileAsFolder,     // the directory holding the last component is not a directory
        fileDeeper,       // a component further up is not a directory
        invalidComponent, // a component is longer than the file system allows
        failed,           // `error()` holds the errno (EACCES, ENAMETOOLONG, ELOOP, ENOMEM...)
    };

    // What the call that looks the name up means to do with it, for the code it reports.
    enum class Intent {
        open,  // CreateFileA, with a disposition
        find,  // FindFirstFileA of one name
        list,  // FindFirstFileA of a pattern: the directory whose entries it matches
        stat,  // the C run-time's stat
        enter, // SetCurrentDirectoryA
    };

    NameLookup() : status(ownStatus) {}
    // A lookup that writes the status it finds into `statusRoom`, which outlives it.
    explicit NameLookup(struct stat& statusRoom) : status(statusRoom) {}
    // Inline, as every look ends one.
    [[gnu::always_inline]] ~NameLookup() = default;
    NameLookup(const NameLookup&) = delete;
    NameLookup& operator=(const NameLookup&) = delete;

    // Looks `name` up (not empty; slashes or backslashes; relative, absolute or already a full
    // path). Once per object. Throws bad_alloc. Only a relative name, or the full path that this
    // thread's previous call made of one, is looked up through the current directory's
    // descriptor: any other absolute name means that path, whatever the current directory.
    Outcome resolve(const char* name);
    // The same for a name whose length the caller has counted already.
    Outcome resolve(const char* name, size_t nameLength);
    // The same once the caller has asked madeFromRelative(name, nameLength) in this call; `made`
    // is its answer.
    Outcome resolve(const char* name, size_t nameLength, const MadeFromRelative* made);
    // The same for a full path that the caller knows was made of a relative name, as `made`
    // describes it (a search's folder, a part of such a path): below the directory `made` names,
    // which the lookup checks is still in force once it has taken it, it is looked up through
    // that directory. Apart from resolve(), whose one call site on the way of every look keeps it
    // inline there.
    Outcome resolveMade(const char* name, size_t nameLength, const MadeFromRelative& made);

    // Where the name lies, for the *at calls: a directory descriptor and a path below it (or an
    // absolute path). For missingLeaf, the last component as typed in its existing directory.
    int directory() const { return base; }
    const char* path() const { return text; }
    // The last component: as stored when found, as typed otherwise; empty for the root.
    std::string_view leaf() const;
    // Whether leaf() is the current directory's own name as it was entered, in the letter case
    // typed then: the name found is that directory itself.
    bool leafIsCurrentDirectoryText() const { return !leafOverride.empty(); }
    // Where the last component starts in the name given to resolve, when the name was looked
    // up as it stands; npos when it had to be folded first.
    size_t typedLeafStart() const { return typedLeaf; }
    // True when the name ended in a separator, which folding takes off.
    bool endsInSeparator() const { return trailingSeparator; }
    const struct stat& info() const { return status; }
    // True when the name was the full path that this thread's previous call made of a relative
    // name, and its leaf is reported as typed (not found in another case): the typed text is
    // then the very text a stat of it will be given.
    bool keepsRememberedText() const {
        return remembered && (result != Outcome::found || foundAsTyped);
    }
    // True when the entry found is a symbolic link, which `info()` describes only when it
    // names nothing.
    bool isLink() const { return link; }
    int error() const { return failure; }
    Outcome outcome() const { return result; }
    // The Win32 code the call reports for the outcome of `resolve`, given what it intends;
    // ERROR_SUCCESS when the call goes on. `disposition` is CreateFileA's, for `open`.
    DWORD verdict(Intent intent, DWORD disposition = 0) const;
    // The same for the C run-time's stat, as the errno it fails with; 0 for the status in
    // `info()`.
    int statErrno() const;

  private:
    // verdict() for missingLeaf, apart from the found entry that nearly every look reports.
    DWORD missingLeafVerdict(Intent intent, DWORD disposition) const;
    // `typedError`: why the name as typed was missed.
    Outcome walk(int typedError);
    // `knownMissing`: `typed` was just missed in `folder` itself, the name pointing nowhere.
    Outcome lookUpLeaf(int folder, const char* typed, bool knownMissing);
    // lookUpLeaf() through the listing of `folder`; `overlong`: the name is longer than any
    // entry's, and only one in another case can match it.
    [[gnu::cold, gnu::noinline]] Outcome lookUpListed(int folder, const char* typed, bool overlong);
    // Sets `base` and `text` for the full path `full`; with `checkFolded`, false when it is not
    // folded after all.
    bool place(std::string_view full, bool checkFolded, bool throughDirectory);
    bool setText(std::string_view full, size_t skip, bool checkFolded);
    void keepLeaf(const char* name);
    void adopt(Descriptor& folder);
    Outcome fail(int error);
    Outcome lookUp(const char* name, size_t nameLength, const MadeFromRelative* made);
    // Sets `status` (a link's target's) and `link` for `name` in `folder`; false with errno set
    // when it cannot, `status` and `link` then describing a link that names nothing.
    bool examine(int folder, const char* name);
    // examine() once more, for after it failed: only when a signal interrupted it.
    [[gnu::cold, gnu::noinline]] bool examineAgain(int folder, const char* name);
    // examine() of `text` in `base`, the one call of every look.
    bool examineFirst();

    // Keeps the directory the lookup takes, and its descriptor, open for as long as it lives.
    DirectoryUse use;
    // The thread's own reference, good for as long as `use`: no count is taken.
    const WorkingDirectory* current = nullptr;
    // heldDirectory::enteringStamp(), read before `current`: whether the *at call of the look
    // may name the process's own current directory, and what to check after it.
    uint64_t enteredStamp = 1;
    int base = -1;
    Descriptor owned; // a directory the walk opened, closed with the lookup
    char local[512];  // most names fit here, so that looking one up allocates nothing
    std::unique_ptr<char[]> spill;
    char* text = local;
    size_t length = 0;
    size_t leafStart = 0;
    size_t typedLeaf = std::string_view::npos;
    std::string_view leafOverride; // the current directory's own name, for the name `.`
    bool trailingSeparator = false;
    bool link = false;
    bool remembered = false;   // looked up as the full path the previous call made of a relative
    bool foundAsTyped = false; // found by the name as typed, in one call
    // Set by every outcome that reports it (found), and read by no other.
    struct stat ownStatus;
    struct stat& status;
    int failure = 0;
    Outcome result = Outcome::failed;
};

inline std::string_view NameLookup::leaf() const {
    if (!leafOverride.empty()) return leafOverride;
    return std::string_view(text + leafStart, length - leafStart);
}

// Inline, as every look of a watched name asks it twice.
inline bool mayCreate(DWORD disposition) {
    return disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
}

// Inline wherever it is asked, as every look asks it: only its common answers are here.
[[gnu::always_inline]] inline DWORD NameLookup::verdict(Intent intent, DWORD disposition) const {
    switch (result) {
    case Outcome::found: {
        const bool folder = S_ISDIR(status.st_mode);
        switch (intent) {
        case Intent::open:
            // A name ending in a separator is taken for a directory: an existing one cannot be
            // opened as a file (the open itself says so), and nothing can be made under it.
            if (!trailingSeparator) return ERROR_SUCCESS;
            if (disposition == CREATE_NEW) return ERROR_FILE_EXISTS;
            return folder ? ERROR_SUCCESS : ERROR_INVALID_NAME;
        case Intent::find:
            return ERROR_SUCCESS;
        case Intent::list:
            return folder ? ERROR_SUCCESS : ERROR_INVALID_NAME; // a plain file searched as a folder
        case Intent::stat:
            // Windows' C run-time takes no name ending in a separator but a root, a directory's
            // included; and a symbolic link that names nothing has no status to report.
            return trailingSeparator || S_ISLNK(status.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                : ERROR_SUCCESS;
        case Intent::enter:
            if (folder) return ERROR_SUCCESS;
            // As a directory name (with a trailing separator) Windows calls a file invalid.
            return trailingSeparator ? ERROR_INVALID_NAME : ERROR_DIRECTORY;
        }
        return ERROR_SUCCESS;
    }
    case Outcome::missingLeaf:
        return missingLeafVerdict(intent, disposition);
    case Outcome::fileAsFolder:
        // A plain file searched as a directory makes the name invalid rather than missing. A
        // listed folder is the directory of a pattern, one level further from the file: a
        // deeper directory, which is missing.
        return intent == Intent::find ? ERROR_INVALID_NAME : ERROR_PATH_NOT_FOUND;
    case Outcome::invalidComponent:
        return ERROR_INVALID_NAME;
    case Outcome::failed:
        // A symbolic link whose target cannot be looked at is still an entry: its name is taken.
        if (intent == Intent::open && disposition == CREATE_NEW && link) return ERROR_FILE_EXISTS;
        return errorFromErrno(failure, ERROR_PATH_NOT_FOUND);
    case Outcome::missingFolder:
    case Outcome::fileDeeper:
        return ERROR_PATH_NOT_FOUND;
    }
    return ERROR_PATH_NOT_FOUND;
}

// What the C run-time's stat reports for a name once looked up, the status being `name.info()`.
StatResult statResultOfOutcome(const NameLookup& name);
inline StatResult statResult(const NameLookup& name) {
    // Inline for what nearly every look finds: an entry that is no symbolic link.
    if (name.outcome() == NameLookup::Outcome::found && !name.endsInSeparator() &&
        !S_ISLNK(name.info().st_mode))
        return {0, ERROR_SUCCESS};
    return statResultOfOutcome(name);
}

inline int NameLookup::statErrno() const {
    if (verdict(Intent::stat) == ERROR_SUCCESS) return 0;
    // A name that could not be looked up fails for the system's reason, any other miss as a
    // missing file.
    return result == Outcome::failed || failure != 0 ? failure : ENOENT;
}

} // namespace posix_layer
