// One way from a Windows name to what the system's calls take, for every call of the layer that
// is given a name: folded, looked up one component at a time without regard to letter case when
// the name as typed is missing, and relative to the current directory's descriptor.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "platform/posix/current_directory.h"
#include "platform/win32.h"

namespace posix {

class NameLookup {
  public:
    enum class Outcome {
        found,            // `info()` describes it, a symbolic link's target (or the dangling link)
        missingLeaf,      // its directory exists; the last component names nothing there
        missingFolder,    // a directory on the way is missing
        fileAsFolder,     // the directory holding the last component is not a directory
        fileDeeper,       // a component further up is not a directory
        invalidComponent, // a component is longer than the file system allows
        failed,           // `error()` holds the errno (EACCES, ENAMETOOLONG, ELOOP, ENOMEM...)
    };

    NameLookup() = default;
    ~NameLookup();
    NameLookup(const NameLookup&) = delete;
    NameLookup& operator=(const NameLookup&) = delete;

    // Looks `name` up (not empty; slashes or backslashes; relative, absolute or already a full
    // path). Once per object. Throws bad_alloc.
    Outcome resolve(const char* name);

    // Where the name lies, for the *at calls: a directory descriptor and a path below it (or an
    // absolute path). For missingLeaf, the last component as typed in its existing directory.
    int directory() const { return base; }
    const char* path() const { return text; }
    // The last component: as stored when found, as typed otherwise; empty for the root.
    std::string_view leaf() const;
    // Where the last component starts in the name given to resolve, when the name was looked
    // up as it stands; npos when it had to be folded first.
    size_t typedLeafStart() const { return typedLeaf; }
    // True when the name ended in a separator, which folding takes off.
    bool endsInSeparator() const { return trailingSeparator; }
    const struct stat& info() const { return status; }
    int error() const { return failure; }
    // Why a name that was not found could not be, as most calls report it: 2 for the last
    // component, 3 for a directory on the way (a plain file among them included), 123 for a
    // component too long, or the errno's code.
    DWORD missCode() const;

  private:
    // `typedError`: why the name as typed was missed.
    Outcome walk(int typedError);
    // `knownMissing`: `typed` was just missed in `folder` itself, the name pointing nowhere.
    Outcome lookUpLeaf(int folder, const char* typed, bool knownMissing);
    // Sets `base` and `text` for the full path `full`; with `checkFolded`, false when it is not
    // folded after all.
    bool place(std::string_view full, bool checkFolded);
    // With `slashes`, a slash counts as a separator of a folded name.
    bool setText(std::string_view full, size_t skip, bool checkFolded, bool slashes = false);
    void keepLeaf(const char* name);
    void adopt(int folder);
    Outcome fail(int error);
    Outcome lookUp(const char* name);

    std::shared_ptr<const WorkingDirectory> current; // keeps its descriptor open meanwhile
    int base = -1;
    int owned = -1;  // a directory the walk opened, closed with the lookup
    char local[512]; // most names fit here, so that looking one up allocates nothing
    std::unique_ptr<char[]> spill;
    char* text = local;
    size_t length = 0;
    size_t leafStart = 0;
    size_t typedLeaf = std::string_view::npos;
    std::string_view leafOverride; // the current directory's own name, for the name `.`
    bool trailingSeparator = false;
    struct stat status {};
    int failure = 0;
    Outcome result = Outcome::failed;
};

} // namespace posix
