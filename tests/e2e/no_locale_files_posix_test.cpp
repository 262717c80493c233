// The program where no locale files can be loaded, as in a container or chroot without them: a
// name typed in another letter case beyond ASCII still names the file.
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/file_times.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Process;
using testing_support::ProcessState;

constexpr int64_t base = 3000000000;
constexpr const char* unshare = "/usr/bin/unshare";

// Run as $0 "$@" inside a mount namespace of its own, where the C library's one place for
// locales (with LOCPATH unset) is an empty directory. Exits 98 when that cannot be arranged, 99
// when C.UTF-8 still loads.
constexpr const char* withoutLocales = R"sh(mount -t tmpfs tmpfs /usr/lib/locale || exit 98
[ "$(LC_ALL=C.UTF-8 locale charmap 2>/dev/null)" = UTF-8 ] && exit 99
exec "$0" "$@")sh";

std::vector<std::string> hidingLocales(const std::string& program,
                                       const std::vector<std::string>& arguments) {
    std::vector<std::string> line = {"--map-root-user", "--mount", "--propagation", "private",
                                     "/bin/sh",         "-c",      withoutLocales,  program};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
}

using NoLocaleFiles = testing_support::TempDirTest;

TEST_F(NoLocaleFiles, NameInAnotherCaseStillFindsTheFile) {
    if (access(unshare, X_OK) != 0) GTEST_SKIP() << "needs " << unshare;
    unsetenv("LOCPATH");
    Process probe(unshare, hidingLocales("/bin/true", {}), dir.path().string());
    const ProcessState probed = probe.waitFor(10s);
    ASSERT_NE(probed, ProcessState::exited(99)) << "C.UTF-8 still loads with the locales hidden";
    if (probed != ProcessState::exited(0))
        GTEST_SKIP() << "cannot make a mount namespace here: " << probed;

    dir.write("\xC3\xA9t\xC3\xA9.txt", "x"); // été.txt
    ASSERT_TRUE(testing_support::setModTime(dir.at("\xC3\xA9t\xC3\xA9.txt"), base));
    Process watcher(unshare, hidingLocales(MTIMEWAIT_EXE, {"\xC3\x89T\xC3\x89.txt"}),
                    dir.path().string());
    ASSERT_EQ(watcher.waitFor(1500ms), ProcessState::running());
    ASSERT_TRUE(testing_support::setModTime(dir.at("\xC3\xA9t\xC3\xA9.txt"), base + 1));
    EXPECT_EQ(watcher.waitFor(5000ms), ProcessState::exited(0));
}

} // namespace
