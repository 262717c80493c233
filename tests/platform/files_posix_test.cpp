// CreateFileA, ReadFile and WriteFile of the Linux layer on what Windows has no like of: FIFOs,
// device nodes, POSIX limits and signals, what a program the process starts inherits, and the
// errno values only POSIX gives.
#include "platform/win32.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/mechanisms/sharing_slot.h"
#include "tests/support/injection_posix.h"
#include "tests/support/platform.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unused_user_posix.h"

namespace {

using namespace std::chrono_literals;

constexpr DWORD untouched = 1234;

HANDLE open(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
    return CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// A descriptor of the test's own, at the other end of a FIFO, closed when the test ends.
struct OtherEnd {
    int fd = -1;
    OtherEnd(const std::string& path, int flags) : fd(::open(path.c_str(), flags | O_NONBLOCK)) {}
    ~OtherEnd() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

class NonRegularFiles : public testing_support::TempDirTest {
  protected:
    void SetUp() override { ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0); }
    const std::string fifo = dir.at("fifo");
};

// None of these opens may wait, none locks the file for others and none tries to empty it.
TEST_F(NonRegularFiles, OpenAtOnceWithoutSharingOrTruncation) {
    enum Peer { none, reader, writer };
    struct Case {
        const char* label;
        const char* path; // null: the FIFO
        Peer peer;
        DWORD access;
        DWORD disposition;
        DWORD error; // 0 when the open succeeds
    } cases[] = {
        {"/dev/null, OPEN_EXISTING", "/dev/null", none, GENERIC_WRITE, OPEN_EXISTING, 0},
        {"/dev/null, OPEN_ALWAYS", "/dev/null", none, GENERIC_WRITE, OPEN_ALWAYS, 0},
        {"/dev/null, CREATE_ALWAYS", "/dev/null", none, GENERIC_WRITE, CREATE_ALWAYS, 0},
        {"/dev/null, CREATE_ALWAYS to read", "/dev/null", none, GENERIC_READ, CREATE_ALWAYS, 0},
        {"/dev/null, TRUNCATE_EXISTING", "/dev/null", none, GENERIC_WRITE, TRUNCATE_EXISTING, 0},
        {"/dev/null, CREATE_NEW", "/dev/null", none, GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS},
        {"FIFO read, no writer", nullptr, none, GENERIC_READ, OPEN_EXISTING, 0},
        {"FIFO read and write, no other end", nullptr, none, GENERIC_READ | GENERIC_WRITE,
         OPEN_EXISTING, 0},
        {"FIFO write, no reader", nullptr, none, GENERIC_WRITE, OPEN_EXISTING,
         ERROR_PIPE_NOT_CONNECTED},
        {"FIFO CREATE_ALWAYS, no reader", nullptr, none, GENERIC_WRITE, CREATE_ALWAYS,
         ERROR_PIPE_NOT_CONNECTED},
        {"FIFO write, with a reader", nullptr, reader, GENERIC_WRITE, OPEN_EXISTING, 0},
        {"FIFO OPEN_ALWAYS, with a reader", nullptr, reader, GENERIC_WRITE, OPEN_ALWAYS, 0},
        {"FIFO CREATE_ALWAYS, with a reader", nullptr, reader, GENERIC_WRITE, CREATE_ALWAYS, 0},
        {"FIFO TRUNCATE_EXISTING, with a reader", nullptr, reader, GENERIC_WRITE, TRUNCATE_EXISTING,
         0},
        {"FIFO read, with a writer", nullptr, writer, GENERIC_READ, OPEN_EXISTING, 0},
        {"FIFO CREATE_NEW", nullptr, reader, GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS},
    };
    for (const Case& c : cases) {
        const std::string path = c.path ? c.path : fifo;
        // The writer end can be opened without waiting only once a reader exists.
        OtherEnd keep(path, O_RDONLY);
        if (c.peer == none || !c.path) keep.close();
        OtherEnd peerReader(fifo, O_RDONLY);
        if (c.peer != reader && c.peer != writer) peerReader.close();
        OtherEnd peerWriter(fifo, O_WRONLY);
        if (c.peer != writer) peerWriter.close();
        if (c.peer == writer) peerReader.close();

        auto began = std::chrono::steady_clock::now();
        SetLastError(untouched);
        // Share 0 both times: a second open beside the first shows that nothing was locked.
        HANDLE first = open(path, c.access, 0, c.disposition);
        DWORD error = GetLastError();
        HANDLE second = open(path, c.access, 0, c.disposition);
        auto took = std::chrono::steady_clock::now() - began;
        EXPECT_LT(took, 1s) << c.label << ": the open waited";
        if (c.error == 0) {
            EXPECT_NE(first, INVALID_HANDLE_VALUE) << c.label << ": error " << error;
            EXPECT_NE(second, INVALID_HANDLE_VALUE) << c.label << ": the first open locked it";
        } else {
            EXPECT_EQ(first, INVALID_HANDLE_VALUE) << c.label;
            EXPECT_EQ(error, c.error) << c.label;
        }
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0) << c.label;
        EXPECT_FALSE(S_ISREG(info.st_mode)) << c.label << ": replaced by a regular file";
        if (first != INVALID_HANDLE_VALUE) CloseHandle(first);
        if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
    }
}

// Closes `descriptor` after two seconds unless it goes out of scope first, so that a read that
// should have returned at once does return, if late.
class Watchdog {
  public:
    explicit Watchdog(int& descriptor)
        : thread([this, &descriptor] {
              std::unique_lock<std::mutex> lock(mutex);
              if (!changed.wait_for(lock, 2s, [this] { return done; })) {
                  ::close(descriptor);
                  descriptor = -1;
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> guard(mutex);
            done = true;
        }
        changed.notify_all();
        thread.join();
    }

  private:
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread thread;
};

TEST_F(NonRegularFiles, ReadFileGivesWhatAPipeHas) {
    HANDLE reader = open(fifo, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "hello", 5), 5);
    char buffer[100];
    DWORD got = 0;
    {
        Watchdog closer(writer);
        auto began = std::chrono::steady_clock::now();
        EXPECT_TRUE(ReadFile(reader, buffer, sizeof buffer, &got, nullptr));
        EXPECT_LT(std::chrono::steady_clock::now() - began, 1s) << "waited for the writer to go";
    }
    EXPECT_EQ(std::string(buffer, got), "hello");
    if (writer >= 0) ::close(writer);
    CloseHandle(reader);
}

TEST_F(NonRegularFiles, WritesThatPosixSignalsFailInstead) {
    // A pipe whose reader has gone.
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    HANDLE writer = open(fifo, GENERIC_WRITE, 0, OPEN_EXISTING);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    ::close(reader);
    DWORD written = 77;
    SetLastError(untouched);
    EXPECT_FALSE(WriteFile(writer, "abc", 3, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
    EXPECT_EQ(written, 0u);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "SIGPIPE left pending";
    CloseHandle(writer);

    // Past the largest size this process may give a file, in a child, since the limit is the
    // whole process's. The verdict is the exit status: 0 as expected, 1 not refused, 2 another
    // error, 3 another count.
    const std::string big = dir.at("big.bin");
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        rlimit small{10, 10};
        setrlimit(RLIMIT_FSIZE, &small);
        HANDLE file = open(big, GENERIC_WRITE, 0, CREATE_ALWAYS);
        DWORD done = 0;
        if (WriteFile(file, "0123456789abcdef", 16, &done, nullptr)) _exit(1);
        if (GetLastError() != ERROR_DISK_FULL) _exit(2);
        if (done != 10) _exit(3);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The signals a thread of this process blocks, as the system reports them: bit n - 1 for signal n.
uint64_t blockedSignalsOf(pid_t thread) {
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/status";
    FILE* status = std::fopen(path.c_str(), "r");
    if (status == nullptr) return ~uint64_t(0);
    char line[256];
    uint64_t blocked = ~uint64_t(0);
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::strncmp(line, "SigBlk:", 7) == 0) blocked = std::strtoull(line + 7, nullptr, 16);
    std::fclose(status);
    return blocked;
}

constexpr uint64_t bitOf(int signal) {
    return uint64_t(1) << (signal - 1);
}

// Leaves bytes of all ones in the stack below the caller, where the next call's frames will lie.
[[gnu::noinline]] void dirtyTheStack() {
    volatile unsigned char area[65536];
    for (unsigned char& byte : const_cast<unsigned char(&)[65536]>(area)) byte = 0xFF;
}

// While a write waits for room in a full pipe, its thread blocks what it blocked before, SIGPIPE
// and SIGXFSZ, and nothing else: an interrupt still reaches a program whose write waits. After
// it, what the thread blocked before.
TEST_F(NonRegularFiles, AWriteBlocksOnlyItsOwnTwoSignalsBesideTheThreadsOwn) {
    OtherEnd reader(fifo, O_RDONLY);
    ASSERT_GE(reader.fd, 0);
    HANDLE writer = open(fifo, GENERIC_WRITE, 0, OPEN_EXISTING);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    const int capacity = fcntl(reader.fd, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    const std::vector<char> data(size_t(capacity) * 4, 'x');
    std::atomic<pid_t> writingThread{0};
    BOOL written = FALSE;
    uint64_t blockedAfter = 0;
    std::thread writing([&] {
        sigset_t own;
        sigemptyset(&own);
        sigaddset(&own, SIGUSR1);
        pthread_sigmask(SIG_SETMASK, &own, nullptr);
        writingThread = gettid();
        dirtyTheStack();
        DWORD done = 0;
        written = WriteFile(writer, data.data(), DWORD(data.size()), &done, nullptr);
        blockedAfter = blockedSignalsOf(gettid());
    });
    // Once the pipe holds anything the write has begun, and it cannot end before it is emptied.
    int held = 0;
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    while ((ioctl(reader.fd, FIONREAD, &held) != 0 || held == 0) &&
           std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(1ms);
    const uint64_t blockedDuring = blockedSignalsOf(writingThread);
    size_t drained = 0;
    std::vector<char> buffer(static_cast<size_t>(capacity));
    while (drained < data.size() && std::chrono::steady_clock::now() < giveUp) {
        const ssize_t got = ::read(reader.fd, buffer.data(), buffer.size());
        if (got > 0)
            drained += size_t(got);
        else
            std::this_thread::sleep_for(1ms);
    }
    writing.join();
    ASSERT_GT(held, 0) << "the write never began";
    EXPECT_TRUE(written);
    EXPECT_EQ(drained, data.size());
    EXPECT_EQ(blockedDuring, bitOf(SIGUSR1) | bitOf(SIGPIPE) | bitOf(SIGXFSZ))
        << std::hex << blockedDuring;
    EXPECT_EQ(blockedAfter, bitOf(SIGUSR1)) << std::hex << blockedAfter;
    CloseHandle(writer);
}

// ---- what a program started by the process inherits ------------------------------------------

// A program started from a shell that first makes `ready`, so that once it is there the program
// runs with all it inherited; killed and reaped when the object goes.
struct StartedProgram {
    explicit StartedProgram(const std::string& ready) : pid(fork()) {
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", ": > \"$0\"; exec sleep 60", ready.c_str(), nullptr);
            _exit(127);
        }
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        while (pid > 0 && access(ready.c_str(), F_OK) != 0 &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(1ms);
    }
    ~StartedProgram() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    // Its descriptors open on the file `path` names.
    std::vector<std::string> descriptorsOn(const std::string& path) const {
        std::vector<std::string> found;
        struct stat file;
        if (stat(path.c_str(), &file) != 0) return {"(no file)"};
        const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
        DIR* listing = opendir(descriptors.c_str());
        if (listing == nullptr) return {"(no listing)"};
        while (const dirent* entry = readdir(listing)) {
            struct stat info;
            const std::string fd = descriptors + "/" + entry->d_name;
            if (entry->d_name[0] != '.' && stat(fd.c_str(), &info) == 0 &&
                info.st_dev == file.st_dev && info.st_ino == file.st_ino)
                found.push_back(entry->d_name);
        }
        closedir(listing);
        return found;
    }

    const pid_t pid;
};

// A file's descriptor closes in any program the process starts, so the child holds no claim on
// the file: once the parent closes its handle, an open that shares nothing is granted while the
// child still runs.
TEST(FilesPosixTest, AStartedProgramHoldsNothingOfAnOpenFile) {
    testing_support::TempDir dir;
    dir.write("existing.txt", "data");
    struct Case {
        const char* label;
        const char* name;
        DWORD disposition;
    } cases[] = {
        {"a file that was there", "existing.txt", OPEN_EXISTING},
        {"a file the open makes", "made.txt", CREATE_NEW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir.at(c.name);
        const std::string ready = dir.at(std::string(c.name) + ".ready");
        HANDLE file = open(path, GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        const StartedProgram child(ready);
        ASSERT_GT(child.pid, 0);
        ASSERT_EQ(access(ready.c_str(), F_OK), 0) << "the program never started";
        EXPECT_EQ(child.descriptorsOn(path), std::vector<std::string>{});
        EXPECT_TRUE(CloseHandle(file));
        SetLastError(untouched);
        HANDLE again = open(path, GENERIC_WRITE, 0, OPEN_EXISTING);
        EXPECT_NE(again, INVALID_HANDLE_VALUE) << "error " << GetLastError();
        if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
    }
}

// ---- other programs' locks, and the sharing rule's own marks -------------------------------

// How another program locks a whole file, or a part of it, with the calls POSIX programs use.
struct OtherLock {
    const char* label;
    int how; // 0 fcntl, 1 lockf, 2 an open-file-description lock, 3 flock
    short type;
    off_t length; // 0 to the end of the file and past it
};

const OtherLock otherLocks[] = {
    {"a shared whole-file fcntl lock", 0, F_RDLCK, 0},
    {"an exclusive whole-file fcntl lock", 0, F_WRLCK, 0},
    {"an exclusive fcntl lock on the first bytes", 0, F_WRLCK, 4},
    {"a whole-file lockf lock", 1, F_WRLCK, 0},
    {"a shared whole-file open-file-description lock", 2, F_RDLCK, 0},
    {"an exclusive whole-file open-file-description lock", 2, F_WRLCK, 0},
    {"an exclusive flock", 3, F_WRLCK, 0},
};

// Takes `lock` on the file open as `fd` without waiting: whether it was granted.
bool takeOtherLock(int fd, const OtherLock& lock) {
    switch (lock.how) {
    case 1:
        return lockf(fd, F_TLOCK, lock.length) == 0;
    case 3:
        return flock(fd, (lock.type == F_RDLCK ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0;
    default: {
        struct flock request {};
        request.l_type = lock.type;
        request.l_whence = SEEK_SET;
        request.l_len = lock.length;
        return fcntl(fd, lock.how == 2 ? F_OFD_SETLK : F_SETLK, &request) == 0;
    }
    }
}

// The layer's opens, each of which may well be refused beside another of the layer's opens.
struct LayerOpen {
    const char* label;
    DWORD access;
    DWORD share;
    DWORD disposition;
};

const LayerOpen layerOpens[] = {
    {"a reader sharing nothing", GENERIC_READ, 0, OPEN_EXISTING},
    {"a writer sharing nothing", GENERIC_WRITE, 0, OPEN_EXISTING},
    {"a reader and writer sharing all", GENERIC_READ | GENERIC_WRITE,
     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING},
    {"an overwrite sharing nothing", GENERIC_WRITE, 0, CREATE_ALWAYS},
};

// Runs `body` in a child, another program to the layer; its verdict is the child's exit status.
template <class Body> pid_t inChild(Body body) {
    pid_t child = fork();
    if (child == 0) _exit(body());
    return child;
}

int statusOf(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Windows' opens ignore locks on a file's bytes: another program's lock of any kind, over any
// part of the file, neither delays nor refuses the layer's open.
TEST(FilesPosixTest, AnotherProgramsLocksNeitherDelayNorRefuseAnOpen) {
    testing_support::TempDir dir;
    for (const OtherLock& lock : otherLocks) {
        for (const LayerOpen& how : layerOpens) {
            SCOPED_TRACE(std::string(lock.label) + ", then " + how.label);
            dir.write("locked.txt", "0123456789");
            const std::string path = dir.at("locked.txt");
            int ready[2], done[2];
            ASSERT_EQ(pipe(ready), 0);
            ASSERT_EQ(pipe(done), 0);
            const pid_t child = inChild([&] {
                const int fd = ::open(path.c_str(), O_RDWR);
                const char verdict = fd >= 0 && takeOtherLock(fd, lock) ? 'y' : 'n';
                if (::write(ready[1], &verdict, 1) != 1) return 1;
                char end;
                return ::read(done[0], &end, 1) == 1 ? 0 : 1; // holds the lock until then
            });
            ASSERT_NE(child, -1);
            char verdict = 'n';
            ASSERT_EQ(::read(ready[0], &verdict, 1), 1);
            EXPECT_EQ(verdict, 'y') << "the other program's lock was refused";
            const auto began = std::chrono::steady_clock::now();
            SetLastError(untouched);
            HANDLE handle = open(path, how.access, how.share, how.disposition);
            const DWORD error = GetLastError();
            const auto took = std::chrono::steady_clock::now() - began;
            EXPECT_NE(handle, INVALID_HANDLE_VALUE) << "refused with " << error;
            EXPECT_LT(took, 1s) << "waited for the other program's lock";
            if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
            ASSERT_EQ(::write(done[1], "x", 1), 1);
            EXPECT_EQ(statusOf(child), 0);
            for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
        }
    }
}

// While the layer holds a handle of any access and share mode, another program gets any lock it
// asks for on the file, as it would with no handle open: the sharing rule's marks are not locks
// on the file.
TEST(FilesPosixTest, AnotherProgramGetsItsLocksBesideTheLayersHandles) {
    testing_support::TempDir dir;
    for (const LayerOpen& how : layerOpens) {
        for (const OtherLock& lock : otherLocks) {
            SCOPED_TRACE(std::string(how.label) + ", then " + lock.label);
            dir.write("held.txt", "0123456789");
            const std::string path = dir.at("held.txt");
            HANDLE handle = open(path, how.access, how.share, how.disposition);
            ASSERT_NE(handle, INVALID_HANDLE_VALUE) << "error " << GetLastError();
            const pid_t child = inChild([&] {
                const int fd = ::open(path.c_str(), O_RDWR);
                return fd >= 0 && takeOtherLock(fd, lock) ? 0 : 1;
            });
            ASSERT_NE(child, -1);
            EXPECT_EQ(statusOf(child), 0) << "the other program's lock was refused";
            CloseHandle(handle);
        }
    }
}

// The stand-in directory of this user, as the README names it.
std::string standInDirectory() {
    if (geteuid() == 0) return "/run/mtimewait-sharing";
    return "/tmp/mtimewait-sharing-" + std::to_string(geteuid());
}

// The system's stat, not the C run-time's that the layer gives (its device is a drive's number).
bool standInExists(const std::string& path) {
    struct stat info;
    if ((stat)(path.c_str(), &info) != 0) return false;
    char name[64];
    std::snprintf(name, sizeof name, "/%llx-%llx", (unsigned long long)info.st_dev,
                  (unsigned long long)info.st_ino);
    struct stat standIn;
    return lstat((standInDirectory() + name).c_str(), &standIn) == 0;
}

// The rule's marks go with the last handle of the file, and so does what holds them; a child
// made by fork keeps copies of the parent's descriptors, but not its claims: once the parent
// closes its handle the file opens again, and a child closing its copy takes nothing from the
// parent. The child's verdict is its exit status: 0 as expected, 1 not.
TEST(FilesPosixTest, AClaimEndsWithItsHandleInTheProcessThatMadeIt) {
    testing_support::TempDir dir;
    dir.write("claimed.txt", "data");
    const std::string path = dir.at("claimed.txt");
    HANDLE first = open(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    if (!standInExists(path)) GTEST_SKIP() << "this user has no directory for stand-ins";
    CloseHandle(second);
    EXPECT_TRUE(standInExists(path)) << "gone while a handle is open";

    // A child that closes its copy of the handle: the parent still holds the file.
    const pid_t closer = inChild([&] {
        CloseHandle(first);
        HANDLE again = open(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
        return again == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION ? 0 : 1;
    });
    ASSERT_NE(closer, -1);
    EXPECT_EQ(statusOf(closer), 0) << "a child's close let go of the parent's claim";
    HANDLE refused = open(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_EQ(refused, INVALID_HANDLE_VALUE) << "the parent's claim went with the child";

    // A child that keeps its copies while the parent closes: the file opens again.
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    const pid_t keeper = inChild([&] {
        char end;
        return ::read(done[0], &end, 1) == 1 ? 0 : 1;
    });
    ASSERT_NE(keeper, -1);
    CloseHandle(first);
    EXPECT_FALSE(standInExists(path)) << "left behind by the last handle";
    SetLastError(untouched);
    HANDLE reopened = open(path, GENERIC_WRITE, 0, OPEN_EXISTING);
    EXPECT_NE(reopened, INVALID_HANDLE_VALUE) << "still claimed by the child: " << GetLastError();
    if (reopened != INVALID_HANDLE_VALUE) CloseHandle(reopened);
    ASSERT_EQ(::write(done[1], "x", 1), 1);
    EXPECT_EQ(statusOf(keeper), 0);
    ::close(done[0]);
    ::close(done[1]);
}

// Each open takes one slot of the sharing rule's rows, and a compatible open is granted at once
// wherever its slot lies, either end of a row included, beside one already granted on another.
TEST(FilesPosixTest, CompatibleOpensAreGrantedAtOnceOnEverySlot) {
    namespace injection = testing_support::injection;
    testing_support::TempDir dir;
    dir.write("shared.txt", "data");
    const std::string path = dir.at("shared.txt");
    const off_t last = posix_layer::sharingSlots - 1;
    struct Case {
        const char* label;
        DWORD access;
        DWORD share;
    } cases[] = {
        {"two readers sharing reading", GENERIC_READ, FILE_SHARE_READ},
        {"two writers sharing writing", GENERIC_WRITE, FILE_SHARE_WRITE},
    };
    for (const Case& c : cases) {
        for (const off_t slot : {off_t(0), posix_layer::sharingSlots / 2, last}) {
            // The open granted first, on another slot than the looking one's.
            injection::giveSharingSlots({slot == 0 ? last : 0, slot});
            HANDLE granted = open(path, c.access, c.share, OPEN_EXISTING);
            ASSERT_NE(granted, INVALID_HANDLE_VALUE) << c.label << ": " << GetLastError();
            const auto start = std::chrono::steady_clock::now();
            SetLastError(untouched);
            HANDLE looking = open(path, c.access, c.share, OPEN_EXISTING);
            const DWORD error = GetLastError();
            const auto took = std::chrono::steady_clock::now() - start;
            const size_t left = injection::sharingSlotsLeft();
            injection::giveSharingSlots({});
            EXPECT_EQ(left, 0u) << c.label << ": the layer chose its own slots";
            EXPECT_NE(looking, INVALID_HANDLE_VALUE)
                << c.label << ", the looking open on slot " << slot << ": " << error;
            EXPECT_LT(took, 1s) << c.label << ", the looking open on slot " << slot
                                << " waited for the other";
            if (looking != INVALID_HANDLE_VALUE) CloseHandle(looking);
            CloseHandle(granted);
        }
    }
}

// A process that ended with a handle open leaves its stand-in behind; the next process to open a
// file as that user takes it away. The children's verdicts are their exit statuses: 0 done, 1
// not, 9 the user could not be taken.
TEST(FilesPosixTest, AStandInLeftByAProcessThatEndedIsTakenAwayByTheNext) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as a user of its own";
    testing_support::TempDir dir;
    dir.write("left.txt", "data");
    dir.write("other.txt", "data");
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.at("left.txt").c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir.at("other.txt").c_str(), 0666), 0);
    // A user id no process has, so that this test's stand-ins are its own.
    const uid_t user = testing_support::unusedUserId();
    ASSERT_NE(user, 0u) << "no user id is free";
    struct stat file;
    ASSERT_EQ((stat)(dir.at("left.txt").c_str(), &file), 0);
    char name[96];
    std::snprintf(name, sizeof name, "/tmp/mtimewait-sharing-%lu/%llx-%llx", (unsigned long)user,
                  (unsigned long long)file.st_dev, (unsigned long long)file.st_ino);
    const std::string standIn = name;
    auto asUser = [&](const char* path) {
        return inChild([&] {
            if (setgid(65534) != 0 || setuid(user) != 0) return 9;
            HANDLE handle = open(path, GENERIC_READ, 0, OPEN_EXISTING);
            return handle == INVALID_HANDLE_VALUE ? 1 : 0; // ends with it open
        });
    };
    const std::string left = dir.at("left.txt"), other = dir.at("other.txt");
    ASSERT_EQ(statusOf(asUser(left.c_str())), 0);
    struct stat info;
    EXPECT_EQ(lstat(standIn.c_str(), &info), 0) << "no stand-in was left";
    ASSERT_EQ(statusOf(asUser(other.c_str())), 0);
    EXPECT_NE(lstat(standIn.c_str(), &info), 0) << "the stand-in left behind is still there";
    std::filesystem::remove_all(std::filesystem::path(standIn).parent_path());
}

// ---- errno values that mean a Windows code of their own
// ------------------------------------------

TEST(FilesPosixTest, PosixOnlyFailuresHaveWindowsCodes) {
    testing_support::TempDir dir;
    ASSERT_EQ(symlink("loop-b", dir.at("loop-a").c_str()), 0);
    ASSERT_EQ(symlink("loop-a", dir.at("loop-b").c_str()), 0);
    struct Case {
        const char* label;
        std::string path;
        DWORD access;
        DWORD error;
    } cases[] = {
        {"a loop of symbolic links", dir.at("loop-a"), GENERIC_READ, ERROR_CANT_RESOLVE_FILENAME},
        {"a path through a loop", dir.at("loop-a/x"), GENERIC_READ, ERROR_CANT_RESOLVE_FILENAME},
    };
    for (const Case& c : cases) {
        SetLastError(untouched);
        HANDLE handle = open(c.path, c.access, FILE_SHARE_READ, OPEN_EXISTING);
        EXPECT_EQ(handle, INVALID_HANDLE_VALUE) << c.label;
        EXPECT_EQ(GetLastError(), c.error) << c.label;
    }

    // A running program, where the system still refuses to let it be written.
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    int probe = ::open(self, O_WRONLY);
    if (probe >= 0) {
        ::close(probe);
        if (*testing_support::emulator != '\0')
            GTEST_SKIP()
                << testing_support::emulator
                << " lets a running program be opened for writing: what the kernel runs is the"
                << " emulator";
        GTEST_SKIP() << "this system lets a running program be opened for writing";
    }
    ASSERT_EQ(errno, ETXTBSY);
    SetLastError(untouched);
    EXPECT_EQ(open(self, GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
}

// ---- the sharing rule where no second descriptor can be had ------------------------------------

// Two writers that share nothing, in a child that cannot open the file for reading: as an
// unprivileged user on a file it may only write, or with /proc out of sight. The verdict is the
// exit status: 0 refused with 32 as it must be, 1 the second granted, 2 the first refused, 3
// refused with another code, 9 the setting could not be made (skipped).
int twoWritersInChild(const std::string& path, bool hideProc) {
    if (hideProc) {
        if (unshare(CLONE_NEWNS) != 0) return 9;
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 9;
        if (umount2("/proc", MNT_DETACH) != 0) return 9;
        if (access("/proc/self/fd", F_OK) == 0) return 9;
    } else if (geteuid() == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) return 9;
    }
    if (!hideProc && ::open(path.c_str(), O_RDONLY) >= 0) return 9; // reading is not refused
    HANDLE first = open(path, GENERIC_WRITE, 0, OPEN_EXISTING);
    if (first == INVALID_HANDLE_VALUE) return 2;
    HANDLE second = open(path, GENERIC_WRITE, 0, OPEN_EXISTING);
    const DWORD error = GetLastError();
    if (second != INVALID_HANDLE_VALUE) return 1;
    return error == ERROR_SHARING_VIOLATION ? 0 : 3;
}

TEST(FilesPosixTest, WritersSharingNothingAreRefusedWithoutAReadingDescriptor) {
    testing_support::TempDir dir;
    struct Case {
        const char* label;
        bool hideProc;
    } cases[] = {
        {"a file the user may write but not read", false},
        {"/proc not mounted", true},
    };
    for (const Case& c : cases) {
        const std::string path = dir.at(std::string("w") + (c.hideProc ? "p" : "u") + ".txt");
        dir.write(path.substr(dir.path().string().size() + 1), "data");
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        ASSERT_EQ(chmod(path.c_str(), 0222), 0);
        if (geteuid() == 0) {
            ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        }
        pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) _exit(twoWritersInChild(path, c.hideProc));
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << c.label;
        if (WEXITSTATUS(status) == 9) {
            std::printf("skipped \"%s\": this system cannot make that setting\n", c.label);
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.label;
    }
}

// A directory the user may write and search but not list: a name not there as typed is missing,
// as no listing can say otherwise, and a file can be made under it, as Windows makes it in a
// folder it may not list. In a child, as a user id of its own; the verdict is the exit status: 0
// made, 1 refused with 5, 2 refused with another code, 3 a missing name not refused with 2 when
// opened, 4 nor when searched for, 5 a stat of it not failing with ENOENT, 9 the setting could
// not be made (skipped).
int makeInUnlistedDirectory(const std::string& folder, uid_t user) {
    if (geteuid() == 0 && (setgid(user) != 0 || setuid(user) != 0)) return 9;
    const int listing = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (listing >= 0) {
        ::close(listing);
        return 9; // listing is not refused
    }
    SetLastError(untouched);
    HANDLE missing = open(folder + "\\missing.txt", GENERIC_READ, 0, OPEN_EXISTING);
    if (missing != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_NOT_FOUND) return 3;
    WIN32_FIND_DATAA data;
    const HANDLE search = FindFirstFileA((folder + "\\missing.txt").c_str(), &data);
    if (search != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_NOT_FOUND) return 4;
    struct stat info;
    errno = 0;
    if (stat((folder + "\\missing.txt").c_str(), &info) == 0 || errno != ENOENT) return 5;
    HANDLE made = open(folder + "\\new.txt", GENERIC_WRITE, 0, CREATE_NEW);
    if (made == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_ACCESS_DENIED ? 1 : 2;
    CloseHandle(made);
    return 0;
}

TEST(FilesPosixTest, AFileIsMadeInADirectoryThatMayBeWrittenButNotListed) {
    testing_support::TempDir dir;
    dir.makeDirectory("unlisted");
    const std::string folder = dir.at("unlisted");
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0333), 0);
    const uid_t user = testing_support::unusedUserId();
    ASSERT_NE(user, 0u) << "no user id free";
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) _exit(makeInUnlistedDirectory(folder, user));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 9) GTEST_SKIP() << "this system cannot make that setting";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat info;
    EXPECT_EQ((stat)(dir.at("unlisted/new.txt").c_str(), &info), 0) << "no file was made";
}

// Another program's lease on a file delays a write open until it lets go, as an opportunistic
// lock delays it on Windows; the open is never refused for it.
int leaseFd = -1;
void releaseLease(int) {
    fcntl(leaseFd, F_SETLEASE, F_UNLCK);
}

TEST(FilesPosixTest, AnotherProgramsLeaseDelaysButNeverRefusesAnOpen) {
    testing_support::TempDir dir;
    dir.write("leased.txt", "data");
    const std::string path = dir.at("leased.txt");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::close(ready[0]);
        signal(SIGIO, releaseLease);
        leaseFd = ::open(path.c_str(), O_RDONLY);
        char verdict = fcntl(leaseFd, F_SETLEASE, F_RDLCK) == 0 ? 'y' : 'n';
        if (::write(ready[1], &verdict, 1) != 1) _exit(1);
        sleep(10); // until the lease is broken, when the signal cuts this short
        _exit(0);
    }
    ::close(ready[1]);
    char verdict = 'n';
    ASSERT_EQ(::read(ready[0], &verdict, 1), 1);
    ::close(ready[0]);
    if (verdict == 'y') {
        SetLastError(untouched);
        HANDLE handle = open(path, GENERIC_WRITE, 0, OPEN_EXISTING);
        EXPECT_NE(handle, INVALID_HANDLE_VALUE) << "error " << GetLastError();
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (verdict != 'y') GTEST_SKIP() << "this file system grants no leases";
}

} // namespace
