// A small FUSE file system that a test mounts on a directory of its own: one directory of empty
// plain files under the names given, of any length FUSE carries (up to 1,024 bytes, past the
// 255 that local file systems hold, as vfat, CIFS and ntfs-3g list them), whose times are set
// through the mount and read back as set. Served by a child process until the object goes.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

class ListingFs {
  public:
    // Mounts on `mountPoint`, an empty directory; each file dated `time`.
    ListingFs(const std::string& mountPoint, const std::vector<std::string>& names, int64_t time);
    ~ListingFs();
    ListingFs(const ListingFs&) = delete;
    ListingFs& operator=(const ListingFs&) = delete;

    // Why this machine or build has no FUSE, for the test to skip with; empty where it has.
    const std::string& unavailable() const { return reason; }
    // Where it has: empty once mounted, else why the mount failed.
    const std::string& failed() const { return failure; }

  private:
    std::string mountPoint;
    std::string reason;
    std::string failure;
    pid_t server = -1;
};

} // namespace testing_support
