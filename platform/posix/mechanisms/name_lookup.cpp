// Mechanism: the name lookup, Windows' folding and letter case over POSIX directories. No Win32
// family lives here.
#include "platform/posix/mechanisms/name_lookup.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "platform/posix/mechanisms/descriptor.h"
#include "platform/posix/mechanisms/directory_entries.h"
#include "platform/posix/mechanisms/errors.h"
#include "platform/posix/mechanisms/listed_match.h"
#include "platform/posix/mechanisms/path_rules.h"
#include "platform/posix/mechanisms/search_record.h"
#include "platform/posix/mechanisms/system_calls.h"

namespace posix_layer {
namespace {

constexpr int folderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Fills `match` from the listing of `folder`; 0, or the errno that kept the directory from being
// read. Where no descriptor is left to read it with and `folder` is the held directory `here`,
// it is read through that directory's own descriptor.
int findIgnoringCase(int folder, ListedMatch& match, const WorkingDirectory* here) {
    const int error = weighListing(folder, match);
    // Only the open comes to these: nothing has been weighed yet.
    if ((error == EMFILE || error == ENFILE) && here != nullptr && here->readable &&
        here->fd == folder)
        return here->list([&](const char* name) { return match.consider(name); });
    return error;
}

bool tooLong(const char* component) {
    return std::strlen(component) > NAME_MAX;
}

// An entry found by listing that is gone by the time it is looked at, twice: another entry may
// still match in another case, so the name need not be missing, and a stat of it fails instead,
// which is neither a change nor a new time. To the Win32 calls it is missing.
constexpr int goneSinceListed = ESTALE;

// A copy of a component that the lookup's own text may overwrite: on the stack when it fits.
class ComponentCopy {
  public:
    explicit ComponentCopy(const char* component) {
        const size_t size = std::strlen(component);
        if (size < sizeof local) {
            std::memcpy(local, component, size + 1);
            text = std::string_view(local, size);
        } else {
            spilled.assign(component, size);
            text = spilled;
        }
    }
    ComponentCopy(const ComponentCopy&) = delete;
    ComponentCopy& operator=(const ComponentCopy&) = delete;
    const char* c_str() const { return text.data(); }
    std::string_view view() const { return text; }

  private:
    char local[NAME_MAX + 1];
    std::string spilled;
    std::string_view text;
};

} // namespace

[[gnu::always_inline]] inline bool NameLookup::examine(int folder, const char* name) {
    // The entry itself first: for anything but a link that is the one call needed.
    link = false;
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return examineAgain(folder, name);
    link = S_ISLNK(status.st_mode);
    if (!link) return true;
    struct stat target;
    if (::fstatat(folder, name, &target, 0) != 0) return examineAgain(folder, name);
    status = target;
    return true;
}

// Off the way of every look, which a signal seldom interrupts: examine() once more when one did.
bool NameLookup::examineAgain(int folder, const char* name) {
    if (errno != EINTR) return false;
    link = false;
    if (statAt(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    link = S_ISLNK(status.st_mode);
    if (!link) return true;
    struct stat target;
    if (statAt(folder, name, &target, 0) != 0) return false;
    status = target;
    return true;
}

// Below the directory in force, through the process's own current directory, which is the same
// one unless a change overlaps the call; then again through the descriptor.
[[gnu::always_inline]] inline bool NameLookup::examineFirst() {
    int folder =
        heldDirectory::mayNameProcessDirectory(enteredStamp) && base >= 0 && base == current->fd
            ? AT_FDCWD
            : base;
    for (;;) {
        // One call site, so that examine() stays inline on the way of every look.
        const bool found = examine(folder, text);
        if (folder == base || heldDirectory::stillEntered(enteredStamp)) return found;
        folder = base;
    }
}

NameLookup::Outcome NameLookup::fail(int error) {
    failure = error;
    return Outcome::failed;
}

// `full` from offset `skip` on, in the system's form; `.` when nothing is left. With
// `checkFolded`, false (and the text not to be used) unless the copy is already folded: no
// slash, and no empty, `.` or `..` component, the root alone excepted.
bool NameLookup::setText(std::string_view full, size_t skip, bool checkFolded) {
    std::string_view rest = full.substr(skip);
    if (rest.empty()) {
        rest = ".";
        checkFolded = false;
    }
    if (rest.size() >= sizeof local) {
        spill.reset(new char[rest.size() + 1]);
        text = spill.get();
    } else {
        text = local; // `rest` never lies in `text` itself: keepLeaf copies it out first
    }
    length = rest.size();
    text[length] = '\0';
    if (checkFolded) {
        // A folded name holds backslashes only; the copy gets slashes.
        const size_t at = skip == 0 && rest[0] == '\\' ? 1 : 0; // the root's own separator
        if (at == 1) text[0] = '/';
        size_t lastStart = 0;
        if (rest.size() > at && !copyPlainComponents(rest.data() + at, rest.size() - at, text + at,
                                                     '/', false, lastStart))
            return false;
        leafStart = at + lastStart;
        // Only the name as given is checked as folded: its leaf lies at the same place in it.
        typedLeaf = skip + leafStart;
        return true;
    }
    leafStart = copySeparatorsAs(rest.data(), length, text, '/');
    return true;
}

void NameLookup::keepLeaf(const char* name) {
    // `name` may lie in `text` itself; a component is short, and copied out on the stack.
    const size_t size = std::strlen(name);
    if (size > NAME_MAX) {
        std::string copy(name, size);
        setText(copy, 0, false);
        return;
    }
    char copy[NAME_MAX + 1];
    std::memcpy(copy, name, size);
    setText(std::string_view(copy, size), 0, false);
}

void NameLookup::adopt(Descriptor& folder) {
    owned.reset(folder.release());
    base = owned.get();
}

NameLookup::Outcome NameLookup::resolve(const char* name) {
    return resolve(name, std::strlen(name));
}

NameLookup::Outcome NameLookup::resolve(const char* name, size_t nameLength) {
    result = lookUp(name, nameLength,
                    isSeparator(name[0]) ? madeFromRelative(name, nameLength) : nullptr);
    return result;
}

NameLookup::Outcome NameLookup::resolve(const char* name, size_t nameLength,
                                        const MadeFromRelative* made) {
    result = lookUp(name, nameLength, made);
    return result;
}

NameLookup::Outcome NameLookup::resolveMade(const char* name, size_t nameLength,
                                            const MadeFromRelative& made) {
    result = lookUp(name, nameLength, &made);
    return result;
}

DWORD NameLookup::missingLeafVerdict(Intent intent, DWORD disposition) const {
    if (intent == Intent::list) return ERROR_PATH_NOT_FOUND;
    if (intent != Intent::open || !mayCreate(disposition)) return ERROR_FILE_NOT_FOUND;
    return trailingSeparator ? ERROR_INVALID_NAME : ERROR_SUCCESS;
}

// Inline in every resolve, the one road of every look, which saves its call and frame.
[[gnu::always_inline]] inline NameLookup::Outcome
NameLookup::lookUp(const char* name, size_t nameLength, const MadeFromRelative* made) {
    enteredStamp = heldDirectory::enteringStamp();
    current = workingDirectory().get();
    // Made against a directory that another thread has replaced since, the full path is only a
    // full path: its components are not this directory's.
    if (made != nullptr && made->directoryGeneration != heldDirectory::seenGeneration)
        made = nullptr;
    const WorkingDirectory& here = *current;
    trailingSeparator = nameLength > 1 && isSeparator(name[nameLength - 1]) &&
                        std::strspn(name, "\\/") != nameLength;
    const bool throughDirectory = !isSeparator(name[0]) || made != nullptr;
    if (made != nullptr && made->plainFrom != std::string_view::npos) {
        // The full path that this thread's previous call made of plain components below the
        // current directory, which nothing has changed since: they are already checked, and
        // only their separators change, unless their slash form is known already, which is
        // then this call's text.
        leafOverride = {};
        base = here.at();
        if (made->slashed != nullptr) {
            text = made->slashed;
            length = made->slashedLength;
            leafStart = made->slashedLeaf;
        } else {
            setText(std::string_view(name, nameLength), made->plainFrom, false);
        }
        typedLeaf = made->plainFrom + leafStart;
        remembered = true;
    } else if (name[0] != '\\' ||
               !place(std::string_view(name, nameLength), true, throughDirectory)) {
        // A name already folded (as every watched name is by the time it is looked at) is used
        // as it stands, checked as it is copied; others are folded against the current
        // directory's name first.
        if (!isSeparator(name[0]) && here.path.empty()) [[unlikely]] {
            // The directory's own name cannot be read (too deep for the kernel to give, below an
            // ancestor that may not be read): the name is looked up below its descriptor as
            // typed, the system taking its `..` as the fold would.
            if (here.fd < 0) return fail(here.pathError);
            leafOverride = {};
            base = here.fd;
            setText(std::string_view(name, nameLength), 0, false);
        } else {
            std::string folded;
            foldName(name, here.path, folded);
            place(folded, false, throughDirectory);
        }
    }

    // The name as typed, in one call; the directories are read only when that misses.
    if (examineFirst()) [[likely]] {
        foundAsTyped = true;
        return Outcome::found;
    }
    if (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG) return fail(errno);
    return walk(errno);
}

bool NameLookup::place(std::string_view full, bool checkFolded, bool throughDirectory) {
    // Below the current directory, for a name that was relative to it: through its descriptor.
    const std::string& own = current->path;
    const bool below = throughDirectory && own.size() > 1 && full.size() >= own.size() &&
                       std::memcmp(full.data(), own.data(), own.size()) == 0 &&
                       (full.size() == own.size() || full[own.size()] == '\\');
    leafOverride = {};
    if (!below) {
        base = AT_FDCWD;
        return setText(full, 0, checkFolded);
    }
    base = current->at();
    if (full.size() == own.size()) {
        leafOverride = std::string_view(own).substr(own.rfind('\\') + 1);
        return setText(full, full.size(), checkFolded);
    }
    return setText(full, own.size() + 1, checkFolded);
}

NameLookup::Outcome NameLookup::walk(int typedError) {
    // Most often only the last component is in another case or missing: the directory as typed
    // is then one open, and only its own listing is read.
    if (leafStart > 1 && leafStart < length) {
        text[leafStart - 1] = '\0';
        Descriptor folder(openAt(base, text, folderFlags));
        text[leafStart - 1] = '/';
        if (folder.valid()) {
            adopt(folder);
            leafOverride = {};
            return lookUpLeaf(base, text + leafStart, typedError == ENOENT);
        }
        if (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG) return fail(errno);
    }
    if (text[0] == '/') {
        Descriptor root(openAt(AT_FDCWD, "/", folderFlags));
        if (!root.valid()) return fail(errno);
        adopt(root);
    }
    // Split in place: each component ends at its NUL.
    std::vector<const char*> components;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '/') {
            text[i] = '\0';
        } else if (i == 0 || text[i - 1] == '\0') {
            components.push_back(text + i);
        }
    }
    if (components.empty()) return fail(ENOENT); // the root or `.` itself could not be examined
    leafOverride = {};
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        const char* typed = components[i];
        // Too long to open as typed, a component may still name a shorter entry in another case;
        // one the listing does not find stays invalid.
        const bool overlong = tooLong(typed);
        Descriptor next(overlong ? -1 : openAt(base, typed, folderFlags));
        if (!next.valid() && (overlong || errno == ENOENT)) {
            // An entry gone between the listing and the open is looked for once more.
            for (int look = 0;; ++look) {
                ListedMatch match(typed, false);
                if (const int error = findIgnoringCase(base, match, current)) {
                    if (overlong) return Outcome::invalidComponent;
                    // Not there as typed, and no listing can say otherwise: missing.
                    return error == EACCES ? Outcome::missingFolder : fail(error);
                }
                if (!match.found())
                    return overlong ? Outcome::invalidComponent : Outcome::missingFolder;
                next.reset(openAt(base, match.name(), folderFlags));
                if (next.valid() || errno != ENOENT) break;
                if (look == 1) {
                    failure = goneSinceListed;
                    return Outcome::missingFolder;
                }
                if (!overlong) {
                    next.reset(openAt(base, typed, folderFlags));
                    if (next.valid() || errno != ENOENT) break;
                }
            }
        }
        if (!next.valid()) {
            if (errno != ENOTDIR) return fail(errno);
            return i + 2 == components.size() ? Outcome::fileAsFolder : Outcome::fileDeeper;
        }
        adopt(next);
    }
    return lookUpLeaf(base, components.back(), false);
}

NameLookup::Outcome NameLookup::lookUpLeaf(int folder, const char* typed, bool knownMissing) {
    if (tooLong(typed)) [[unlikely]]
        return lookUpListed(folder, typed, true);
    // Unless the name as typed has just missed in this very directory, it is tried first. A
    // symbolic link that names nothing is missed too, but the listing finds it as it stands.
    if (!knownMissing) {
        if (examine(folder, typed)) {
            keepLeaf(typed);
            return Outcome::found;
        }
        if (errno != ENOENT) return fail(errno);
    }
    return lookUpListed(folder, typed, false);
}

NameLookup::Outcome NameLookup::lookUpListed(int folder, const char* typedName, bool overlong) {
    // The text the match is kept in may hold the name as typed.
    const ComponentCopy typed(typedName);
    // Too long to look up as typed, a name may still name a shorter entry in another case (`ⱥ`
    // takes three bytes, its `Ⱥ` two); one the listing does not find stays invalid. Whatever the
    // listing finds is examined as that entry, however long it is.
    for (int look = 0;; ++look) {
        ListedMatch match(typed.view(), !overlong);
        const int error = findIgnoringCase(folder, match, current);
        if (error != 0 && !(error == EACCES && !overlong)) {
            if (overlong) break;
            return fail(error);
        }
        // A directory that may be searched but not read says nothing of other cases: the name
        // is missing, as it is not there as typed.
        if (error != 0 || !match.found()) {
            if (overlong) break;
            keepLeaf(typed.c_str());
            return Outcome::missingLeaf;
        }
        keepLeaf(match.name());
        // A symbolic link that names nothing is still an entry: it is found, and reports itself.
        if (examine(folder, text) || (errno == ENOENT && link)) return Outcome::found;
        if (errno != ENOENT) return fail(errno);
        // Gone since it was listed: looked for once more, as typed first.
        if (look == 1) {
            keepLeaf(typed.c_str());
            failure = goneSinceListed;
            return Outcome::missingLeaf;
        }
        if (!overlong) {
            if (examine(folder, typed.c_str())) {
                keepLeaf(typed.c_str());
                return Outcome::found;
            }
            if (errno != ENOENT) return fail(errno);
        }
    }
    keepLeaf(typed.c_str());
    return Outcome::invalidComponent;
}

StatResult statResultOfOutcome(const NameLookup& name) {
    // Windows' C run-time takes no name ending in a separator but a root, a directory's included,
    // and refuses it before asking the system anything.
    if (name.endsInSeparator()) return {ENOENT, ERROR_SUCCESS};
    const int error = name.statErrno();
    return {error, error == 0 ? DWORD(ERROR_SUCCESS) : name.verdict(NameLookup::Intent::stat)};
}

} // namespace posix_layer
