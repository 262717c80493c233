// The Linux layer's choice of a listed entry for a name without regard to letter case, fed
// listings no file system here can hold: names past NAME_MAX bytes, as file systems that count in
// UTF-16 units list them.
#include "platform/posix/mechanisms/listed_match.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(ListedMatchPosixTest, ChoosesAmongListedNamesOfAnyLength) {
    const std::string longA = repeated("\xE2\xB1\xA5", 120); // 120 x U+2C65, 360 bytes
    struct Case {
        const char* label;
        std::string typed;
        bool preferExact;
        std::vector<std::string> listing;
        std::string chosen; // empty: none
    } cases[] = {
        {"a listed name of 360 bytes matched by 120 x U+023A",
         repeated("\xC8\xBA", 120),
         true,
         {".", "..", "other", longA},
         longA},
        {"a listed name of 360 bytes that matches nothing", "x", true, {longA, "X"}, "X"},
        {"a listed name of 4,000 bytes",
         repeated("a", 4000),
         false,
         {repeated("A", 4000), "a"},
         repeated("A", 4000)},
        {"the first in listing order of several long ones",
         repeated("s", 300),
         false,
         {repeated("s", 300), repeated("S", 300)},
         repeated("S", 300)},
        {"an exact long one preferred",
         repeated("s", 300),
         true,
         {repeated("S", 300), repeated("s", 300)},
         repeated("s", 300)},
        {"a short match after a long one", "ab", false, {longA, "AB"}, "AB"},
        {"an empty listing", "ab", false, {}, ""},
    };
    for (const Case& c : cases) {
        posix_layer::ListedMatch match(c.typed, c.preferExact);
        for (const std::string& listed : c.listing)
            if (match.consider(listed)) break;
        EXPECT_EQ(match.found(), !c.chosen.empty()) << c.label;
        EXPECT_EQ(std::string(match.name()), c.chosen) << c.label;
        EXPECT_EQ(std::string(match.view()), c.chosen) << c.label;
    }
}

} // namespace
