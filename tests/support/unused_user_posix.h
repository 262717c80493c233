// A user id of its own for a test that runs a program without privilege: a limit that counts a
// user's processes, or a file only that user may reach, then depends on the program alone, not
// on whatever else runs on the machine as `nobody`.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

// A numeric id from a range no account takes, that no process on the machine has as its real,
// effective, saved or file-system user id, picked at random so that tests run side by side take
// different ones; 0 when none was found.
uid_t unusedUserId();

// Why an unprivileged run cannot be made here (not root, or no setpriv); empty when it can.
std::string unprivilegedRunUnavailable();

// The arguments that make setpriv run `program` with `arguments` as `user`, with no groups.
std::vector<std::string> asUser(uid_t user, const std::string& program,
                                const std::vector<std::string>& arguments);

// setpriv, which starts a program as another user.
inline const char* const userSwitcher = "/usr/bin/setpriv";

} // namespace testing_support
