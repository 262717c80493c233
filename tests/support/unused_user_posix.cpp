// Picking a user id that no process has, from the ids the processes in /proc hold.
#include "tests/support/unused_user_posix.h"

#include <dirent.h>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <unistd.h>

namespace testing_support {
namespace {

// Far above the ids accounts are given, and below the 32-bit ids' (uid_t)-1.
constexpr uid_t firstId = 2000000000;
constexpr uid_t idCount = 100000000;

std::set<uid_t> idsInUse() {
    std::set<uid_t> ids;
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr) return ids;
    while (const struct dirent* entry = ::readdir(processes)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Uid:", 0) != 0) continue;
            std::istringstream fields(line.substr(4));
            uid_t id;
            while (fields >> id) ids.insert(id);
            break;
        }
    }
    ::closedir(processes);
    return ids;
}

} // namespace

uid_t unusedUserId() {
    const std::set<uid_t> inUse = idsInUse();
    std::random_device seed;
    std::mt19937 pick(seed());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const uid_t id = firstId + uid_t(pick() % idCount);
        if (inUse.count(id) == 0) return id;
    }
    return 0;
}

std::string unprivilegedRunUnavailable() {
    if (::geteuid() != 0) return "needs root, to run the program as an unprivileged user";
    if (::access(userSwitcher, X_OK) != 0)
        return std::string("needs ") + userSwitcher + " to switch users";
    return "";
}

std::vector<std::string> asUser(uid_t user, const std::string& program,
                                const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"--reuid=" + std::to_string(user),
                                    "--regid=" + std::to_string(user), "--clear-groups", program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

} // namespace testing_support
