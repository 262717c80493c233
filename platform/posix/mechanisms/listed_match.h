// Mechanism: the entry of a directory listing that a name stands for without regard to letter
// case, weighed one listed name at a time. Listed names may be of any length (a file system
// that counts in UTF-16 units lists names longer than NAME_MAX bytes), so none is copied into a
// fixed buffer: each is compared where it lies, and only the match is kept. No Win32 family
// lives here.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace posix_layer {

class ListedMatch {
  public:
    // `wanted`: the name as typed. With `preferExact`, an entry equal to it byte for byte wins
    // over any other (for a leaf: a symbolic link that names nothing is missed by the lookups
    // that follow links, and is then taken as it stands); otherwise the first equal without
    // regard to case in listing order (Linux can hold both `a` and `A`).
    ListedMatch(std::string_view wanted, bool preferExact);
    ListedMatch(const ListedMatch&) = delete;
    ListedMatch& operator=(const ListedMatch&) = delete;

    // Weighs the next listed name; true when nothing listed later can change the choice. Throws
    // bad_alloc for a match too long for the room on hand.
    bool consider(std::string_view listed);

    bool found() const { return length != 0; }
    // The match, NUL-terminated; empty when there is none.
    const char* name() const { return kept; }
    std::string_view view() const { return {kept, length}; }

  private:
    void keep(std::string_view listed);

    std::string_view wanted;
    bool preferExact;
    bool exact = false;
    char local[256];
    std::unique_ptr<char[]> spill;
    size_t spillRoom = 0;
    char* kept = local;
    size_t length = 0;
};

} // namespace posix_layer
