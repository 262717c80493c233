// Temporary directories for tests that touch the file system.
#include "tests/support/temp_dir.h"

#include <atomic>
#include <fstream>

#include "tests/support/file_making.h"
#include <random>
#include <sstream>

namespace testing_support {

namespace {

// Names are UTF-8 bytes on both systems. A plain string would be read in the C library's locale
// on Windows, turning each byte of a UTF-8 character into a character of its own.
std::filesystem::path fromUtf8(const std::string& name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::string toUtf8(const std::filesystem::path& path) {
    std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

} // namespace

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        name << "mtimewait-test-" << std::hex << random() << "-" << counter++;
        std::filesystem::path candidate = std::filesystem::temp_directory_path() / name.str();
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) {
            // Canonical, so that tests compare against what the system resolves names to.
            root = std::filesystem::canonical(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
    std::error_code error;
    std::filesystem::remove_all(root, error);
}

std::string TempDir::at(const std::string& relative) const {
    return toUtf8(root / fromUtf8(relative).make_preferred());
}

void TempDir::write(const std::string& relative, const std::string& contents) const {
    std::filesystem::path target = fromUtf8(relative).make_preferred();
    makeDirectory(toUtf8(target.parent_path()));
    writeWholeFile(toUtf8(root / target), contents);
}

// One component at a time, as `mkdir -p` does.
void TempDir::makeDirectory(const std::string& relative) const {
    std::filesystem::path below = root, parts = fromUtf8(relative).make_preferred();
    for (const std::filesystem::path& part : parts) {
        if (part.empty()) continue;
        below /= part;
        makeOneDirectory(toUtf8(below));
    }
}

std::string TempDir::read(const std::string& relative) const {
    std::ifstream in(root / fromUtf8(relative).make_preferred(), std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

} // namespace testing_support
