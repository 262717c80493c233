// Mechanism: lets test code hand the name lookup a directory's listing in place of the system's,
// to reach listings no file system at hand holds (names past NAME_MAX bytes, entries gone between
// the listing and the look). Nothing in the shipped program includes this header; no Win32 family
// lives here.
#pragma once

#include "platform/posix/mechanisms/listed_match.h"

namespace posix_layer {

// Weighs the names that the directory open as `folder` lists, in listing order, into `match`
// until it says nothing later can change its choice; 0, or the errno that kept the directory
// from being read.
using ListingSource = int (*)(int folder, ListedMatch& match);

// Every listing the lookup reads from now on comes from `source`; null gives back the system's.
void listDirectoriesWith(ListingSource source);

} // namespace posix_layer
