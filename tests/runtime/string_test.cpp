// String, StringBuffer's in-place editing, and replaceChar.
#include "runtime/string.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

// Tests String's copying, StringBuffer's editing and replaceChar. Here text takes the bytes by
// stored length and not up to the NUL, so the terminator needs its own checks. Block sizes and
// data addresses show whether an edit stayed in place or moved to a new block.
std::string text(const String* s) {
    return std::string(s->getData(), size_t(s->getLength()));
}

TEST(StringTest, CopiesTheRangeAndTerminatesIt) {
    String* empty = new String("", 0, 0);
    EXPECT_EQ(empty->getLength(), 0);
    EXPECT_EQ(empty->getData()[0], '\0');
    // Even an empty string has a block of its own, one byte for the NUL.
    EXPECT_EQ(blockSize(empty->getData()), 1u);
    delete empty;

    // Copies 5 bytes from offset 2, so the block is 5 + 1 = 6 bytes and the skipped "xx" takes no
    // room.
    String* part = new String("xxhello", 2, 5);
    EXPECT_EQ(text(part), "hello");
    EXPECT_EQ(part->getData()[5], '\0');
    EXPECT_EQ(blockSize(part->getData()), 6u);
    delete part;
}

TEST(StringBufferTest, TruncateNeverLengthens) {
    struct Case {
        const char* label;
        int32_t newLength;
        const char* expected;
    } cases[] = {
        {"shorter", 3, "abc"},
        {"to zero", 0, ""},
        {"same length", 6, "abcdef"},
        {"longer", 10, "abcdef"},
    };
    for (const Case& c : cases) {
        StringBuffer* buffer = new StringBuffer("abcdef", 0, 6);
        // A length beyond the current one is ignored: 10 leaves all 6 characters as they were.
        buffer->truncate(c.newLength);
        EXPECT_EQ(text(buffer), c.expected) << c.label;
        EXPECT_EQ(buffer->getData()[buffer->getLength()], '\0') << c.label;
        delete buffer;
    }
}

TEST(StringBufferTest, InsertPlacesBytesAndGrowsOnlyWhenNeeded) {
    struct Case {
        const char* label;
        const char* start;
        int32_t truncateTo; // -1: none
        int32_t pos;
        const char* inserted;
        const char* expected;
        // True when the new length and its NUL fit the existing block. "abcdef" has 7 bytes: cut
        // to 4, it takes 2 more in place (4 + 2 + 1 = 7), but 3 more need 8 and so a new block.
        bool sameBlock;
    } cases[] = {
        {"at the end after truncate", "C:\\dir\\name.txt", 7, 7, "Name.TXT", "C:\\dir\\Name.TXT",
         true},
        {"at the front, reusing freed room", "abcdef", 3, 0, "XY", "XYabc", true},
        {"in the middle, reusing freed room", "abcdef", 4, 2, "__", "ab__cd", true},
        {"nothing inserted", "abc", -1, 1, "", "abc", true},
        {"at the front, growing", "abc", -1, 0, "12", "12abc", false},
        {"at the end, growing", "abc", -1, 3, "12", "abc12", false},
        {"in the middle, growing", "abcd", -1, 2, "123", "ab123cd", false},
        {"more than the freed room", "abcdef", 4, 4, "1234", "abcd1234", false},
        {"the freed room exactly, with no byte for the NUL", "abcdef", 4, 4, "123", "abcd123",
         false},
    };
    for (const Case& c : cases) {
        StringBuffer* buffer = new StringBuffer(c.start, 0, int32_t(std::strlen(c.start)));
        if (c.truncateTo >= 0) buffer->truncate(c.truncateTo);
        // Taken after the truncation, so a changed address can only come from the insert.
        const char* before = buffer->getData();
        buffer->insert(c.pos, c.inserted, int32_t(std::strlen(c.inserted)));
        EXPECT_EQ(text(buffer), c.expected) << c.label;
        EXPECT_EQ(buffer->getData()[buffer->getLength()], '\0') << c.label;
        EXPECT_EQ(buffer->getData() == before, c.sameBlock) << c.label;
        // At least, not exactly: "XYabc" needs 6 bytes but stays in its 7-byte block.
        EXPECT_GE(blockSize(buffer->getData()), uint32_t(buffer->getLength()) + 1) << c.label;
        delete buffer;
    }
}

TEST(StringBufferTest, DeletedThroughStringPointer) {
    String* asString = new StringBuffer("abc", 0, 3);
    // The cast is valid because the object was created as a StringBuffer. Going from 3 to 10
    // characters outgrows the first block, so the delete below meets a replaced one.
    static_cast<StringBuffer*>(asString)->insert(3, "defghij", 7);
    EXPECT_EQ(text(asString), "abcdefghij");
    delete asString; // the sanitizer checks nothing leaks or is freed twice
}

TEST(ReplaceCharTest, OnlyTheFirstCountBytes) {
    char buffer[] = "a/b/c/d";
    // The first 4 bytes are "a/b/", so the slashes at 1 and 3 change and the one at 5 stays.
    replaceChar(buffer, 4, '/', '\\');
    EXPECT_STREQ(buffer, "a\\b\\c/d");
    char none[] = "abc";
    // A count of 0 changes nothing, even though the first byte matches.
    replaceChar(none, 0, 'a', 'z');
    EXPECT_STREQ(none, "abc");
}

} // namespace
