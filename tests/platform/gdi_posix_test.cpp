// The Linux layer's default GUI font: fontconfig's choice, and the fallback without fontconfig.
#include "platform/win32.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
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

// What fc-match prints for `format`, or nothing when it is not installed.
std::string fcMatch(const char* format) {
    std::string command =
        std::string("fc-match -f '") + format + "' 'sans-serif:size=8:dpi=96' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "";
    char buffer[256] = {};
    size_t got = fread(buffer, 1, sizeof buffer - 1, pipe);
    int status = pclose(pipe);
    if (status != 0) return "";
    return std::string(buffer, got);
}

TEST(GdiPosixTest, FaceAndHeightAreWhatFontconfigMatches) {
    std::string family = fcMatch("%{family[0]}");
    if (family.empty()) GTEST_SKIP() << "fc-match is not installed";
    Font font = defaultGuiFont();
    EXPECT_EQ(font.face, family);
    double pixels = std::atof(fcMatch("%{pixelsize}").c_str());
    EXPECT_EQ(font.height, std::lround(pixels)) << "pixel size " << pixels;
}

Font probeWith(const std::vector<std::string>& extraEnvironment, const std::string& report) {
    pid_t child = fork();
    if (child == 0) {
        for (const std::string& setting : extraEnvironment) putenv(strdup(setting.c_str()));
        setenv("MTIMEWAIT_FONT_PROBE", report.c_str(), 1);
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

TEST(GdiPosixTest, WithoutFontconfigTheFaceIsGeneric) {
    testing_support::TempDir dir;
    // Found first on the library path, and no library at all.
    dir.write("lib/libfontconfig.so.1", "not a shared object");
    dir.write("empty.conf", "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
    struct Case {
        const char* label;
        std::vector<std::string> environment;
    } cases[] = {
        {"library missing", {"LD_LIBRARY_PATH=" + dir.at("lib")}},
        {"library finds no font", {"FONTCONFIG_FILE=" + dir.at("empty.conf")}},
    };
    int serial = 0;
    for (const Case& c : cases) {
        Font font = probeWith(c.environment, dir.at("report" + std::to_string(serial++)));
        EXPECT_EQ(font.face, "sans-serif") << c.label;
        EXPECT_EQ(font.height, 11) << c.label;
    }
}

} // namespace
