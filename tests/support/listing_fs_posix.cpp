// The FUSE file system of listing_fs_posix.h, over libfuse's path-based interface, served by a
// forked child until the object sends it SIGTERM, which libfuse answers by unmounting.
#include "tests/support/listing_fs_posix.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(MTIMEWAIT_TEST_FUSE)
// Must come before fuse.h, which picks the signatures it declares by this number; the handlers
// below take the libfuse 3 forms, with the extra config, file-info and flags parameters.
#define FUSE_USE_VERSION 31
#include <fuse.h>
#endif

namespace testing_support {

#if defined(MTIMEWAIT_TEST_FUSE)
namespace {

// The child's files: the name below the root, with its modification time.
std::map<std::string, struct timespec>* files = nullptr;

void* init(struct fuse_conn_info*, struct fuse_config* config) {
    // Every look asks the server, so a time set is read back at once and no entry is remembered.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    // With this off libfuse numbers the inodes itself, so getattr may leave st_ino at 0.
    config->use_ino = 0;
    return nullptr;
}

// Paths arrive absolute from the mount's root, so `path + 1` drops the slash and gives the key in
// `files`: "/a.txt" looks up "a.txt". Errors go back as negated errno values. The size stays 0
// from the memset, which is what makes each file empty.
int getattr(const char* path, struct stat* info, struct fuse_file_info*) {
    std::memset(info, 0, sizeof *info);
    if (std::strcmp(path, "/") == 0) {
        info->st_mode = S_IFDIR | 0755;
        info->st_nlink = 2;
        return 0;
    }
    const auto found = files->find(path + 1);
    if (found == files->end()) return -ENOENT;
    info->st_mode = S_IFREG | 0644;
    info->st_nlink = 1;
    info->st_mtim = info->st_atim = info->st_ctim = found->second;
    return 0;
}

int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
            enum fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOTDIR;
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags(0));
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags(0));
    // Offset 0 in each fill hands libfuse the whole listing in one pass. Names come out in the
    // map's byte order, not the order the test gave them.
    for (const auto& [name, time] : *files)
        fill(buffer, name.c_str(), nullptr, 0, fuse_fill_dir_flags(0));
    return 0;
}

// This and `read` hide the system calls of the same name within the namespace, hence the `::` on
// the real ones below.
int open(const char* path, struct fuse_file_info*) {
    return files->count(path + 1) != 0 ? 0 : -ENOENT;
}

int read(const char*, char*, size_t, off_t, struct fuse_file_info*) {
    return 0;
}

int utimens(const char* path, const struct timespec times[2], struct fuse_file_info*) {
    const auto found = files->find(path + 1);
    if (found == files->end()) return -ENOENT;
    // times[1] is the modification time, the only one kept; getattr reports it for all three.
    if (times[1].tv_nsec != UTIME_OMIT) found->second = times[1];
    return 0;
}

// The child's whole life: 0 after a clean unmount.
int serve(const std::string& mountPoint, int ready) {
    struct fuse_operations operations {};
    operations.init = init;
    operations.getattr = getattr;
    operations.readdir = readdir;
    operations.open = open;
    operations.read = read;
    operations.utimens = utimens;
    char program[] = "listing_fs", option[] = "-o", name[] = "fsname=mtimewait-listing";
    char* argv[] = {program, option, name, nullptr};
    struct fuse_args args = FUSE_ARGS_INIT(3, argv);
    struct fuse* fs = fuse_new(&args, &operations, sizeof operations, nullptr);
    // A return before the byte is written ends the child with the pipe silent, which the
    // constructor sees as end of file and reports as a failed mount.
    if (fs == nullptr) return 2;
    if (fuse_mount(fs, mountPoint.c_str()) != 0) return 3;
    if (fuse_set_signal_handlers(fuse_get_session(fs)) != 0) return 4;
    const char byte = 'y';
    // Sent only once the mount is in place; a request that arrives before the loop starts waits in
    // the kernel until it is served.
    if (::write(ready, &byte, 1) != 1) return 5;
    ::close(ready);
    // Single-threaded, so the handlers use `files` without a lock.
    const int served = fuse_loop(fs);
    fuse_remove_signal_handlers(fuse_get_session(fs));
    fuse_unmount(fs);
    fuse_destroy(fs);
    return served == 0 ? 0 : 6;
}

} // namespace
#endif

ListingFs::ListingFs(const std::string& where, const std::vector<std::string>& names, int64_t time)
    : mountPoint(where) {
#if defined(MTIMEWAIT_TEST_FUSE)
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        reason = "needs /dev/fuse, to mount a file system of its own";
        return;
    }
    int ready[2];
    if (::pipe(ready) != 0) {
        failure = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    server = ::fork();
    if (server == 0) {
        ::close(ready[0]);
        files = new std::map<std::string, struct timespec>;
        for (const std::string& name : names) (*files)[name] = {time_t(time), 0};
        // _exit skips the exit handlers and stdio buffers copied from the test process, which
        // would otherwise run or be flushed twice.
        _exit(serve(mountPoint, ready[1]));
    }
    ::close(ready[1]);
    if (server < 0) {
        ::close(ready[0]);
        failure = std::string("fork: ") + std::strerror(errno);
        return;
    }
    struct pollfd waiting = {ready[0], POLLIN, 0};
    char byte = 0;
    // Waits up to 10 seconds. The write end had to be closed here first: if the child dies, its
    // copy was the last one, so poll wakes at once and read gives 0 rather than 1.
    const bool mounted = ::poll(&waiting, 1, 10000) == 1 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!mounted) failure = "the FUSE file system could not be mounted";
#else
    (void)names;
    (void)time;
    reason = "built without libfuse3, to mount a file system of its own";
#endif
}

ListingFs::~ListingFs() {
    // Without a child, `server` is still -1 (no FUSE, no pipe, or a failed fork), and kill with -1
    // would signal every process it may reach.
    if (server <= 0) return;
    ::kill(server, SIGTERM);
    int status = 0;
    ::waitpid(server, &status, 0);
    // Should the server have died without unmounting, the mount it leaves goes too.
    ::umount2(mountPoint.c_str(), MNT_DETACH);
}

} // namespace testing_support
