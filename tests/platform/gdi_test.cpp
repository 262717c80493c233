// The default GUI font through a device context, against the Win32 names.
#include "platform/win32.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

constexpr DWORD untouched = 1234;

TEST(GdiTest, DefaultGuiFontHasAFaceAndAHeight) {
    HGDIOBJ font = GetStockObject(DEFAULT_GUI_FONT);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(GetStockObject(DEFAULT_GUI_FONT), font) << "a stock object is one object";
    HWND desktop = GetDesktopWindow();
    ASSERT_NE(desktop, nullptr);
    HDC dc = GetDC(desktop);
    ASSERT_NE(dc, nullptr);

    HGDIOBJ previous = SelectObject(dc, font);
    EXPECT_NE(previous, nullptr) << "a new context has a font selected";
    char face[128];
    std::memset(face, 'x', sizeof face);
    int length = GetTextFaceA(dc, sizeof face, face);
    ASSERT_NE(std::memchr(face, '\0', sizeof face), nullptr) << "not terminated within 128 bytes";
    EXPECT_GT(length, 0);
    EXPECT_EQ(size_t(length), std::strlen(face)) << "the count excludes the NUL";
    EXPECT_EQ(GetTextFaceA(dc, 0, nullptr), length + 1) << "the size query counts the NUL";

    struct Case {
        const char* label;
        int count;
    } truncated[] = {{"5-byte buffer", 5}, {"1-byte buffer", 1}};
    for (const Case& c : truncated) {
        char small[8];
        std::memset(small, '#', sizeof small);
        int expected = length < c.count ? length : c.count - 1;
        EXPECT_EQ(GetTextFaceA(dc, c.count, small), expected) << c.label;
        EXPECT_EQ(std::string(small), std::string(face, size_t(expected))) << c.label;
        EXPECT_EQ(small[c.count], '#') << c.label << ": wrote past the count";
    }
    char unused[4] = "##";
    EXPECT_EQ(GetTextFaceA(dc, 0, unused), 0) << "a zero count with a buffer copies nothing";
    EXPECT_STREQ(unused, "##");

    TEXTMETRICA metrics;
    std::memset(&metrics, 0, sizeof metrics);
    ASSERT_TRUE(GetTextMetricsA(dc, &metrics));
    EXPECT_GT(metrics.tmHeight, 0);
    EXPECT_EQ(metrics.tmAscent + metrics.tmDescent, metrics.tmHeight);

    EXPECT_EQ(SelectObject(dc, previous), font) << "SelectObject returns what it replaced";
    EXPECT_EQ(ReleaseDC(desktop, dc), 1);

    SetLastError(untouched);
    EXPECT_TRUE(DeleteObject(font));
    EXPECT_EQ(GetStockObject(DEFAULT_GUI_FONT), font) << "deleting a stock object frees nothing";
    HDC again = GetDC(desktop);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(SelectObject(again, font), nullptr) << "the stock font still selects";
    char faceAgain[128] = "";
    EXPECT_EQ(GetTextFaceA(again, sizeof faceAgain, faceAgain), length);
    EXPECT_STREQ(faceAgain, face);
    EXPECT_EQ(ReleaseDC(desktop, again), 1);
    EXPECT_EQ(GetLastError(), untouched) << "a successful call changed last-error";
}

TEST(GdiTest, CallsOnAReleasedContextFail) {
    HWND desktop = GetDesktopWindow();
    HDC dc = GetDC(desktop);
    ASSERT_NE(dc, nullptr);
    // A device context is no kernel object: CloseHandle neither takes nor harms it.
    SetLastError(untouched);
    EXPECT_FALSE(CloseHandle(dc));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_NE(SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT)), nullptr) << "after CloseHandle";
    ASSERT_EQ(ReleaseDC(desktop, dc), 1);
    EXPECT_EQ(ReleaseDC(desktop, dc), 0) << "released twice";
    EXPECT_EQ(SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT)), nullptr);
    EXPECT_FALSE(DeleteObject(nullptr));
}

} // namespace
