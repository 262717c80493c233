// The Linux layer's letter case: which names compare equal and how names sort, character by
// character beyond ASCII.
#include "platform/posix/mechanisms/letter_case.h"

#include <gtest/gtest.h>

namespace {

TEST(LetterCaseTest, NamesEqualButForLetterCase) {
    struct Case {
        const char* label;
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"ASCII", "ReadMe.TXT", "readme.txt", true},
        {"Latin accented letters", "\xC3\xA9t\xC3\xA9.txt", "\xC3\x89T\xC3\x89.TXT", true},
        {"Greek", "\xCE\xB1\xCE\xB2\xCE\xB3", "\xCE\x91\xCE\x92\xCE\x93", true},
        // Windows' table maps a letter only where its uppercase maps back to it.
        {"Greek final sigma is not a sigma", "\xCF\x82", "\xCE\xA3", false},
        {"dotless i is not I", "\xC4\xB1", "I", false},
        {"long s is not S", "\xC5\xBF", "S", false},
        {"micro sign is not capital mu", "\xC2\xB5", "\xCE\x9C", false},
        {"Cyrillic", "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB", "\xD0\xA4\xD0\x90\xD0\x99\xD0\x9B", true},
        {"the last letter the table maps (fullwidth a)", "\xEF\xBD\x81", "\xEF\xBC\xA1", true},
        // Its table maps UTF-16 units: a letter past them (Adlam) is only itself.
        {"a letter past the Basic Multilingual Plane", "\xF0\x9E\xA5\x83", "\xF0\x9E\xA4\xA1",
         false},
        {"sharp s is not SS",
         "stra\xC3\x9F"
         "e",
         "STRASSE", false},
        {"sharp s is not capital sharp s", "\xC3\x9F", "\xE1\xBA\x9E", false},
        {"a letter is not its accented form", "e", "\xC3\xA9", false},
        {"bytes that are not UTF-8 equal themselves", "\xFF\xFE.txt", "\xFF\xFE.TXT", true},
        {"a stray byte is not the character it would start", "\xC3", "\xC3\x83", false},
        {"Latin-1 bytes are not letters", "\xE9", "\xC9", false},
        {"an overlong form is bytes, not the letter", "\xC1\xA1", "A", false},
        {"a three-byte overlong form is bytes, not the letter", "\xE0\x81\x81", "A", false},
        // A surrogate is no character: its encoding is three stray bytes, and the first of them is
        // not the stray byte whose key the surrogate's code point would be.
        {"an encoded surrogate is bytes, not a stray byte", "\xED\xB2\x80", "\x80", false},
        {"a prefix is not equal", "abc", "ABCD", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(posix_layer::equalIgnoringCase(c.a, c.b), c.equal) << c.label;
        EXPECT_EQ(posix_layer::equalIgnoringCase(c.b, c.a), c.equal) << c.label;
    }
}

TEST(LetterCaseTest, ListingOrder) {
    struct Case {
        const char* label;
        const char* first;
        const char* second;
    } cases[] = {
        {"dot before dot-dot before names", ".", ".."},
        {"dot-dot before any name", "..", "-dash"},
        {"by uppercase, so underscore after Z", "Zulu", "_under"},
        {"letter case does not order", "a.log", "Ab"},
        {"equal but for case: by bytes", "ABC", "abc"},
        {"Latin before Greek", "\xC3\xA9", "\xCE\xB1"},
        {"a name before a longer one it starts", "abc", "ABCD"},
        // Long s is an s by its uppercase form, and two bytes long.
        {"equal but for case: the shorter first", "s", "\xC5\xBF"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(posix_layer::listedBefore(c.first, c.second)) << c.label;
        EXPECT_FALSE(posix_layer::listedBefore(c.second, c.first)) << c.label;
    }
}

} // namespace
