// The Linux layer's default GUI font: a fixed logical face, whatever the environment says.
#include "platform/win32.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

struct Font {
    std::string face;
    long height = 0;
};

Font defaultGuiFont() {
    Font font;
    HDC dc = GetDC(nullptr);
    if (!dc) return font;
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    char face[128] = "";
    GetTextFaceA(dc, sizeof face, face);
    TEXTMETRICA metrics;
    std::memset(&metrics, 0, sizeof metrics);
    GetTextMetricsA(dc, &metrics);
    ReleaseDC(nullptr, dc);
    font.face = face;
    font.height = metrics.tmHeight;
    return font;
}

// The test binary run again with MTIMEWAIT_FONT_PROBE set writes what it sees to that file and
// ends here, before any test: the font is looked up once per process, so another environment
// needs another process.
struct FontProbe {
    FontProbe() {
        const char* report = std::getenv("MTIMEWAIT_FONT_PROBE");
        if (!report) return;
        Font font = defaultGuiFont();
        std::ofstream out(report);
        out << font.face << '\n' << font.height << '\n';
        out.close(); // _exit flushes nothing
        _exit(out ? 0 : 1);
    }
} fontProbe;

// Windows reports its stock font from its own record; the layer does so without fontconfig.
TEST(GdiPosixTest, FaceIsTheLogicalSansFamilyAtEightPoints) {
    Font font = defaultGuiFont();
    EXPECT_EQ(font.face, "sans-serif");
    EXPECT_EQ(font.height, 11) << "8 points at 96 dots per inch";
    std::ifstream maps("/proc/self/maps");
    std::stringstream mapped;
    mapped << maps.rdbuf();
    EXPECT_EQ(mapped.str().find("fontconfig"), std::string::npos) << "a font library was loaded";
}

// Runs the probe in a child whose output goes to `output`; a child that hangs is ended by its
// alarm and reports nothing.
Font probeWith(const std::vector<std::string>& extraEnvironment, const std::string& report,
               const std::string& output) {
    pid_t child = fork();
    if (child == 0) {
        for (const std::string& setting : extraEnvironment) putenv(strdup(setting.c_str()));
        setenv("MTIMEWAIT_FONT_PROBE", report.c_str(), 1);
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
        alarm(20);
        char* arguments[] = {const_cast<char*>("platform_tests"), nullptr};
        execv("/proc/self/exe", arguments);
        _exit(127);
    }
    Font font;
    if (child < 0) return font;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return font;
    std::ifstream in(report);
    std::getline(in, font.face);
    in >> font.height;
    return font;
}

// Settings that used to reach a font library: none changes the font, prints anything or hangs.
TEST(GdiPosixTest, FontSettingsOfTheEnvironmentChangeNothing) {
    testing_support::TempDir dir;
    dir.write("lib/libfontconfig.so.1", "not a shared object");
    dir.write("empty.conf", "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
    ASSERT_EQ(mkfifo(dir.at("fifo.conf").c_str(), 0644), 0);
    struct Case {
        const char* label;
        std::vector<std::string> environment;
    } cases[] = {
        {"a broken library first on the path", {"LD_LIBRARY_PATH=" + dir.at("lib")}},
        {"a configuration with no fonts", {"FONTCONFIG_FILE=" + dir.at("empty.conf")}},
        {"a missing configuration", {"FONTCONFIG_FILE=" + dir.at("missing.conf")}},
        {"a configuration that is a FIFO", {"FONTCONFIG_FILE=" + dir.at("fifo.conf")}},
        {"font debugging on", {"FC_DEBUG=1"}},
    };
    int serial = 0;
    for (const Case& c : cases) {
        std::string output = dir.at("output" + std::to_string(serial));
        Font font = probeWith(c.environment, dir.at("report" + std::to_string(serial)), output);
        ++serial;
        EXPECT_EQ(font.face, "sans-serif") << c.label;
        EXPECT_EQ(font.height, 11) << c.label;
        EXPECT_EQ(std::filesystem::file_size(output), 0u) << c.label << ": printed something";
    }
}

} // namespace
