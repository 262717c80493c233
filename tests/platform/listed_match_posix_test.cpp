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
    const std::string longS = repeated("\xC5\xBF", 200); // 200 x U+017F, 400 bytes
    struct Case {
        const char* label;
        std::string typed;
        bool preferExact;
        std::vector<std::string> listing;
        std::string chosen; // empty: none
    } cases[] = {
        {"a listed name of 400 bytes matched by 200 x S",
         repeated("S", 200),
         true,
         {".", "..", "other", longS},
         longS},
        {"a listed name of 400 bytes that matches nothing", "x", true, {longS, "X"}, "X"},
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
        {"a short match after a long one", "ab", false, {longS, "AB"}, "AB"},
        {"an empty listing", "ab", false, {}, ""},
    };
    for (const Case& c : cases) {
        posix::ListedMatch match(c.typed, c.preferExact);
        for (const std::string& listed : c.listing)
            if (match.consider(listed)) break;
        EXPECT_EQ(match.found(), !c.chosen.empty()) << c.label;
        EXPECT_EQ(std::string(match.name()), c.chosen) << c.label;
        EXPECT_EQ(std::string(match.view()), c.chosen) << c.label;
    }
}

} // namespace
