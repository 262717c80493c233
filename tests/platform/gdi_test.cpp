// The default GUI font through a device context, against the Win32 names.
#include "platform/win32.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Checks stock objects, selection into a device context, the face and metrics of the selected
// font, and how the calls fail on handles they cannot use. Tests that need a context take one from
// GetDC and give it up before they end, so no selection passes from one test to another; the stock
// objects are shared by all of them, even after DeleteObject. Some failures here set no last-error
// code, so the tests store this value first: finding it afterwards shows that the call reported
// nothing, while any other value is the call's own.
constexpr DWORD untouched = 1234;

// The face and length read first are the reference for the truncated reads and for the second
// context after the delete, so that first read has to come before both.
TEST(GdiTest, DefaultGuiFontHasAFaceAndAHeight) {
    HGDIOBJ font = GetStockObject(DEFAULT_GUI_FONT);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(GetStockObject(DEFAULT_GUI_FONT), font) << "a stock object is one object";
    HWND desktop = GetDesktopWindow();
    ASSERT_NE(desktop, nullptr);
    HDC dc = GetDC(desktop);
    ASSERT_NE(dc, nullptr);

    // Kept so that it can be selected back later, which both proves that the font was the current
    // one and frees the font from this context before DeleteObject.
    HGDIOBJ previous = SelectObject(dc, font);
    EXPECT_NE(previous, nullptr) << "a new context has a font selected";
    char face[128];
    // With no zero byte in the buffer beforehand, a NUL found in it was written by the call. The
    // ASSERT on it must precede strlen, which would otherwise run past the array.
    std::memset(face, 'x', sizeof face);
    int length = GetTextFaceA(dc, sizeof face, face);
    ASSERT_NE(std::memchr(face, '\0', sizeof face), nullptr) << "not terminated within 128 bytes";
    EXPECT_GT(length, 0);
    EXPECT_EQ(size_t(length), std::strlen(face)) << "the count excludes the NUL";
    // A name of 5 characters gives 5 from the copy above and 6 here.
    EXPECT_EQ(GetTextFaceA(dc, 0, nullptr), length + 1) << "the size query counts the NUL";

    struct Case {
        const char* label;
        int count;
    } truncated[] = {{"5-byte buffer", 5}, {"1-byte buffer", 1}};
    for (const Case& c : truncated) {
        // Larger than the biggest count, so that small[c.count] is still inside the array and
        // works as a guard byte.
        char small[8];
        std::memset(small, '#', sizeof small);
        // With a 12-character name, the 5-byte buffer gets 4 characters and the 1-byte buffer 0; a
        // 3-character name would fit the first whole and give 3.
        int expected = length < c.count ? length : c.count - 1;
        // Stored anew for each case, since the code from a failed case would otherwise still stand
        // in the next.
        SetLastError(untouched);
        EXPECT_EQ(GetTextFaceA(dc, c.count, small), expected) << c.label;
        // What fits is given, and the call says the name did not fit: a 1-byte buffer gets only
        // the NUL, and 0.
        EXPECT_EQ(GetLastError(), length < c.count ? untouched : ERROR_INSUFFICIENT_BUFFER)
            << c.label;
        EXPECT_EQ(std::string(small), std::string(face, size_t(expected))) << c.label;
        EXPECT_EQ(small[c.count], '#') << c.label << ": wrote past the count";
    }
    // A lone terminator written to the first byte would show too, as the string would then compare
    // as empty.
    char unused[4] = "##";
    EXPECT_EQ(GetTextFaceA(dc, 0, unused), 0) << "a zero count with a buffer copies nothing";
    EXPECT_STREQ(unused, "##");

    TEXTMETRICA metrics;
    // Zeroed so that a height above 0 can only come from the call.
    std::memset(&metrics, 0, sizeof metrics);
    ASSERT_TRUE(GetTextMetricsA(dc, &metrics));
    EXPECT_GT(metrics.tmHeight, 0);
    EXPECT_EQ(metrics.tmAscent + metrics.tmDescent, metrics.tmHeight);

    EXPECT_EQ(SelectObject(dc, previous), font) << "SelectObject returns what it replaced";
    EXPECT_EQ(ReleaseDC(desktop, dc), 1);

    // Stored once for the whole run of calls down to the last check, so the delete, the new
    // context, the selection and the reads must all leave it alone.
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

// Every stock index Windows defines has its object; the others have none. (Wine also has a
// bitmap of its own at 20, which Windows does not document: that index is not asked.)
TEST(GdiTest, EveryStockObjectWindowsDefines) {
    // Each object is compared with those before it and only then added, or it would be compared
    // with itself. The 20 indexes less the gap at 9 must give 19 different handles.
    std::vector<HGDIOBJ> seen;
    for (int index = 0; index <= 19; ++index) {
        if (index == 9) continue;
        SCOPED_TRACE(index);
        SetLastError(untouched);
        HGDIOBJ object = GetStockObject(index);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(GetStockObject(index), object) << "a stock object is one object";
        for (HGDIOBJ other : seen) EXPECT_NE(object, other);
        seen.push_back(object);
        // Deletes the very objects that later tests select, so those tests also depend on the
        // delete having no effect.
        EXPECT_TRUE(DeleteObject(object));
        EXPECT_EQ(GetStockObject(index), object) << "deleting a stock object frees nothing";
        EXPECT_EQ(GetLastError(), untouched);
    }
    // One below the range, the gap inside it, and two above it.
    for (int index : {-1, 9, 21, 1000}) {
        SetLastError(untouched);
        EXPECT_EQ(GetStockObject(index), nullptr) << index;
        EXPECT_EQ(GetLastError(), untouched) << index;
    }
}

// A context holds one font, one brush and one pen; selecting one kind leaves the others, and a
// new context starts with SYSTEM_FONT, WHITE_BRUSH and BLACK_PEN.
TEST(GdiTest, SelectObjectReplacesOnlyItsOwnKind) {
    HDC dc = GetDC(GetDesktopWindow());
    ASSERT_NE(dc, nullptr);
    // The steps share one context, so their order matters: each previous is what an earlier step
    // left. The last step expects ANSI_VAR_FONT, selected in the third, after five steps with
    // pens, brushes and the refused palette in between.
    struct Step {
        const char* label;
        int selected;
        // A stock index, not a handle. WHITE_BRUSH is index 0, so a failure needs a negative mark.
        int previous; // -1: the selection fails
    } steps[] = {
        {"a pen replaces the first pen", WHITE_PEN, BLACK_PEN},
        {"a brush replaces the first brush", BLACK_BRUSH, WHITE_BRUSH},
        {"a font replaces the first font", ANSI_VAR_FONT, SYSTEM_FONT},
        {"the context's own brush", DC_BRUSH, BLACK_BRUSH},
        {"the context's own pen", DC_PEN, WHITE_PEN},
        {"the null pen", NULL_PEN, DC_PEN},
        {"the null brush", NULL_BRUSH, DC_BRUSH},
        {"the palette is not for SelectObject", DEFAULT_PALETTE, -1},
        {"and changed nothing", OEM_FIXED_FONT, ANSI_VAR_FONT},
    };
    for (const Step& step : steps) {
        HGDIOBJ previous = SelectObject(dc, GetStockObject(step.selected));
        // Comparing handles is enough because a stock index gives the same handle each time.
        EXPECT_EQ(previous, step.previous < 0 ? nullptr : GetStockObject(step.previous))
            << step.label;
    }
    EXPECT_EQ(ReleaseDC(GetDesktopWindow(), dc), 1);
}

// Holds copies, so a reading stays valid for comparison after another font is selected into the
// context.
struct FontSeen {
    std::string face;
    TEXTMETRICA metrics;
};

// Reads whichever font is selected at the moment of the call, so select first. It uses EXPECT
// because ASSERT cannot leave a function that returns a value; after a failure the caller carries
// on with what was read.
FontSeen seenIn(HDC dc) {
    FontSeen seen;
    char face[128] = "";
    EXPECT_GT(GetTextFaceA(dc, sizeof face, face), 0);
    seen.face = face;
    std::memset(&seen.metrics, 0, sizeof seen.metrics);
    EXPECT_TRUE(GetTextMetricsA(dc, &seen.metrics));
    return seen;
}

// GetTextFaceA and GetTextMetricsA describe the font selected into the context: SYSTEM_FONT in a
// new one, taller and bold beside DEFAULT_GUI_FONT.
TEST(GdiTest, FaceAndMetricsAreThoseOfTheSelectedFont) {
    HWND desktop = GetDesktopWindow();
    // Nothing is ever selected into this context, so its reading is that of the starting font,
    // while the other one goes through the table.
    HDC fresh = GetDC(desktop);
    HDC dc = GetDC(desktop);
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(dc, nullptr);
    const FontSeen initial = seenIn(fresh);
    // Measured ahead of the loop because the taller rows need this height before the table reaches
    // its own DEFAULT_GUI_FONT row.
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    const FontSeen gui = seenIn(dc);
    struct Case {
        const char* label;
        int font;
        bool fixedPitch;
        bool bold;
        bool tallerThanGui; // the rest may or may not be
    } cases[] = {
        {"OEM_FIXED_FONT", OEM_FIXED_FONT, true, false, false},
        {"ANSI_FIXED_FONT", ANSI_FIXED_FONT, true, false, false},
        {"ANSI_VAR_FONT", ANSI_VAR_FONT, false, false, false},
        {"SYSTEM_FONT", SYSTEM_FONT, false, true, true},
        {"DEVICE_DEFAULT_FONT", DEVICE_DEFAULT_FONT, false, true, true},
        {"SYSTEM_FIXED_FONT", SYSTEM_FIXED_FONT, true, false, true},
        {"DEFAULT_GUI_FONT", DEFAULT_GUI_FONT, false, false, false},
    };
    for (const Case& c : cases) {
        SelectObject(dc, GetStockObject(c.font));
        const FontSeen seen = seenIn(dc);
        const TEXTMETRICA& m = seen.metrics;
        EXPECT_FALSE(seen.face.empty()) << c.label;
        EXPECT_EQ(m.tmAscent + m.tmDescent, m.tmHeight) << c.label;
        // Despite its name, the flag is clear for a fixed pitch: for SYSTEM_FIXED_FONT the masked
        // value is 0, the comparison is true, and it matches fixedPitch.
        EXPECT_EQ((m.tmPitchAndFamily & TMPF_FIXED_PITCH) == 0, c.fixedPitch)
            << c.label << ": the bit is set for a variable pitch";
        EXPECT_EQ(m.tmWeight, c.bold ? FW_BOLD : FW_NORMAL) << c.label;
        if (c.tallerThanGui) {
            EXPECT_GT(m.tmHeight, gui.metrics.tmHeight) << c.label;
        }
        if (c.font == SYSTEM_FONT) {
            EXPECT_EQ(seen.face, initial.face) << "a new context has SYSTEM_FONT";
            EXPECT_EQ(m.tmHeight, initial.metrics.tmHeight) << "a new context has SYSTEM_FONT";
            EXPECT_EQ(m.tmWeight, initial.metrics.tmWeight) << "a new context has SYSTEM_FONT";
        }
    }
    EXPECT_EQ(ReleaseDC(desktop, dc), 1);
    EXPECT_EQ(ReleaseDC(desktop, fresh), 1);
}

// The order carries the test: CloseHandle is tried while the context is alive, the stale calls
// after its release. No context is taken between a release and the stale calls on it, since a new
// one might be given the same value.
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

    // DeleteObject takes a context as ReleaseDC does, once.
    HDC deleted = GetDC(nullptr);
    ASSERT_NE(deleted, nullptr);
    // Serves the whole group of calls; only the code standing after the last SelectObject is
    // checked.
    SetLastError(untouched);
    EXPECT_TRUE(DeleteObject(deleted));
    EXPECT_FALSE(DeleteObject(deleted)) << "deleted twice";
    EXPECT_EQ(ReleaseDC(nullptr, deleted), 0) << "released once deleted";
    EXPECT_EQ(SelectObject(deleted, GetStockObject(DEFAULT_GUI_FONT)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Gives a thread that ends by itself, whose handle stays open until CloseHandle.
unsigned __stdcall endAtOnce(void*) {
    return 0;
}

// Handles of other kinds where a device context or a graphics object belongs. Windows says
// ERROR_INVALID_HANDLE where the value is a graphics object of another type, and nothing where it
// is none at all; SelectObject says it of any value that is no context.
TEST(GdiTest, CallsOnOtherKindsOfHandles) {
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(event, nullptr);
    HANDLE thread =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, endAtOnce, nullptr, 0, nullptr));
    ASSERT_NE(thread, nullptr);
    // Makes sure the thread has really ended before its handle goes into the table, with 10
    // seconds as the limit.
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    WIN32_FIND_DATAA found;
    // A pattern that matches everything leaves a further entry for FindNextFileA, which shows at
    // the end that the search is still open.
    HANDLE search = FindFirstFileA("*", &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    HDC dc = GetDC(GetDesktopWindow());
    ASSERT_NE(dc, nullptr);
    HGDIOBJ font = GetStockObject(DEFAULT_GUI_FONT);
    // The current process's pseudo-handle has the value -1, the same as INVALID_HANDLE_VALUE, so
    // one row stands for both.
    struct Case {
        const char* label;
        HANDLE handle;
        DWORD asContext; // last-error after GetTextMetricsA or ReleaseDC on it
    } cases[] = {
        {"NULL", nullptr, untouched},
        {"an event", event, untouched},
        {"an ended thread", thread, untouched},
        {"a search", search, untouched},
        {"the current process's pseudo-handle", INVALID_HANDLE_VALUE, untouched},
        {"the desktop window", GetDesktopWindow(), untouched},
        {"a stock font", font, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        HDC other = static_cast<HDC>(c.handle);
        TEXTMETRICA metrics;
        // Stored again before each call, so that the code checked belongs to that call alone and
        // not to the one before.
        SetLastError(untouched);
        EXPECT_FALSE(GetTextMetricsA(other, &metrics)) << c.label;
        EXPECT_EQ(GetLastError(), c.asContext) << c.label;
        SetLastError(untouched);
        EXPECT_EQ(ReleaseDC(nullptr, other), 0) << c.label;
        EXPECT_EQ(GetLastError(), c.asContext) << c.label;
        SetLastError(untouched);
        EXPECT_EQ(SelectObject(other, font), nullptr) << c.label << ", as the context";
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.label << ", as the context";
        // The font is a valid object: selecting it into the real context would succeed and spoil
        // the check after the loop that SYSTEM_FONT is still there.
        if (c.handle == font) continue;
        // Into a real context, what is no object to select is refused without a word.
        SetLastError(untouched);
        EXPECT_EQ(SelectObject(dc, c.handle), nullptr) << c.label << ", as the object";
        EXPECT_EQ(GetLastError(), untouched) << c.label << ", as the object";
        SetLastError(untouched);
        EXPECT_FALSE(DeleteObject(c.handle)) << c.label;
        EXPECT_EQ(GetLastError(), untouched) << c.label;
    }
    // The six refused selections must have left the context with its starting font, which this
    // first successful one then returns.
    EXPECT_EQ(SelectObject(dc, font), GetStockObject(SYSTEM_FONT)) << "a refusal changed it";
    EXPECT_TRUE(FindNextFileA(search, &found)) << "a call on the search as a context closed it";
    EXPECT_TRUE(SetEvent(event)) << "a call on the event as a context closed it";
    EXPECT_EQ(ReleaseDC(GetDesktopWindow(), dc), 1);
    FindClose(search);
    CloseHandle(thread);
    CloseHandle(event);
}

} // namespace
