// Mechanism: the stand-in of a regular file, an empty file of its own that the sharing rule's
// marks are placed on instead of the file itself, so that they never meet the locks other
// programs take on the file. No Win32 family lives here.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace posix_layer {

// Stand-ins live in a directory private to the effective user: `/run/mtimewait-sharing` for
// root, `/tmp/mtimewait-sharing-UID` for every other user, mode 0700 and owned by that user (one
// that is not is never used). Each is named for its file's device and inode, so every open of the
// file by that user, in any process, finds the same one. A stand-in goes with the last open that
// holds it; one left behind by a process that died is used again, and taken away, by the next
// open of its file.
enum class StandIn {
    held,   // `fd` holds the file's stand-in
    absent, // this user has no directory for them that may be used: nothing was opened
    failed, // errno says why: descriptors or memory ran out, the directory's file system failed,
            // or (EAGAIN) another open kept it from being held for longer than an open waits
};

// Opens the stand-in of the file `file` describes, making it where there is none, and holds it
// against being taken away for as long as `fd` is open. Byte 0 is the hold; the bytes past it
// are free for the holder's marks.
StandIn holdStandIn(const struct ::stat& file, int& fd);

// Lets go of every mark placed through `fd`, the stand-in of the file `device`:`inode`, takes the
// stand-in away when no other open holds it, and closes `fd`. Only for the process that opened
// it: a child made by fork shares `fd`, and its marks, with that process.
void releaseStandIn(int fd, dev_t device, ino_t inode);

} // namespace posix_layer
