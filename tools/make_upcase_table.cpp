// Writes platform/posix/mechanisms/upcase_table.h, the layer's letter-case table, from the
// Unicode Character Database:
//
//   make_upcase_table UCD_DIRECTORY > platform/posix/mechanisms/upcase_table.h
//
// UCD_DIRECTORY holds UnicodeData.txt and DerivedAge.txt (Debian's unicode-data package puts them
// in /usr/share/unicode). The table is the simple uppercase mapping of the characters that the
// pinned version of Unicode assigns: a later database leaves it as it is, as an NTFS volume keeps
// the upcase table it was made with, so names compare the same whatever this machine has
// installed. Moving the pin is a change of the letter-case rule, made here and nowhere else.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int pinnedVersion[3] = {15, 0, 0};

// A block of code points shares one row of the second level; 64 keeps both levels small.
constexpr uint32_t blockBits = 6;
constexpr uint32_t blockSize = 1u << blockBits;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "make_upcase_table: %s\n", why.c_str());
    std::exit(1);
}

// "15.0" or "15.0.0" as three numbers, for comparing with the pin.
std::vector<int> versionOf(const std::string& text) {
    std::vector<int> parts;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, '.')) parts.push_back(std::stoi(part));
    while (parts.size() < 3) parts.push_back(0);
    return parts;
}

const std::vector<int> pinned(std::begin(pinnedVersion), std::end(pinnedVersion));

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Code points that Unicode assigned after the pin, from DerivedAge.txt; refuses a database
// older than the pin, which could not give the pinned table.
std::vector<bool> newerThanPin(const std::string& directory) {
    std::ifstream in(directory + "/DerivedAge.txt");
    if (!in) fail("cannot read " + directory + "/DerivedAge.txt");
    std::vector<bool> newer(0x110000, false);
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (first) {
            // "# DerivedAge-15.0.0.txt"
            const size_t dash = line.find('-'), end = line.rfind(".txt");
            if (dash == std::string::npos || end == std::string::npos || end < dash)
                fail("DerivedAge.txt does not name its version");
            if (versionOf(line.substr(dash + 1, end - dash - 1)) < pinned)
                fail("the database is older than the pinned version");
            first = false;
            continue;
        }
        const size_t hash = line.find('#');
        line = line.substr(0, hash);
        const size_t semicolon = line.find(';');
        if (semicolon == std::string::npos) continue;
        const std::string range = trimmed(line.substr(0, semicolon));
        const std::string age = trimmed(line.substr(semicolon + 1));
        if (versionOf(age) <= pinned) continue;
        const size_t dots = range.find("..");
        const uint32_t from = uint32_t(std::stoul(range.substr(0, dots), nullptr, 16));
        const uint32_t to = dots == std::string::npos
                                ? from
                                : uint32_t(std::stoul(range.substr(dots + 2), nullptr, 16));
        for (uint32_t c = from; c <= to; ++c) newer[c] = true;
    }
    return newer;
}

// Code point to simple uppercase mapping (field 12 of UnicodeData.txt), where there is one that
// Windows' upcase table holds: only for a character of the Basic Multilingual Plane (the table
// maps UTF-16 units), and only where the uppercase letter's own simple lowercase mapping (field
// 13) is that character, so that `ı`, `ſ`, `ς` and `µ` are not `I`, `S`, `Σ` and `Μ`.
std::map<uint32_t, uint32_t> uppercaseMappings(const std::string& directory) {
    const std::vector<bool> newer = newerThanPin(directory);
    std::ifstream in(directory + "/UnicodeData.txt");
    if (!in) fail("cannot read " + directory + "/UnicodeData.txt");
    std::map<uint32_t, uint32_t> uppercase, lowercase;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        std::string field;
        while (std::getline(split, field, ';')) fields.push_back(field);
        if (fields.size() < 13) continue;
        const uint32_t code = uint32_t(std::stoul(fields[0], nullptr, 16));
        if (code >= newer.size() || newer[code]) continue;
        if (!fields[12].empty()) uppercase[code] = uint32_t(std::stoul(fields[12], nullptr, 16));
        if (fields.size() > 13 && !fields[13].empty())
            lowercase[code] = uint32_t(std::stoul(fields[13], nullptr, 16));
    }
    std::map<uint32_t, uint32_t> mappings;
    for (const auto& [code, upper] : uppercase) {
        const auto back = lowercase.find(upper);
        if (code <= 0xFFFF && back != lowercase.end() && back->second == code)
            mappings[code] = upper;
    }
    if (mappings.empty()) fail("UnicodeData.txt has no uppercase mappings");
    return mappings;
}

void writeRows(const char* type, const char* name, const std::vector<long>& values, int perLine) {
    std::printf("inline constexpr %s %s[%zu] = {\n", type, name, values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        std::printf("%s%ld,", i % perLine == 0 ? "    " : " ", values[i]);
        if (i % perLine == size_t(perLine - 1) || i + 1 == values.size()) std::printf("\n");
    }
    std::printf("};\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) fail("usage: make_upcase_table UCD_DIRECTORY");
    const std::map<uint32_t, uint32_t> mappings = uppercaseMappings(argv[1]);
    const uint32_t mappedBelow = mappings.rbegin()->first + 1;
    const uint32_t blockCount = (mappedBelow + blockSize - 1) >> blockBits;

    // Each block as the indexes of its deltas (mapping minus code point); equal blocks shared.
    std::vector<long> deltas{0};
    std::map<long, long> deltaIndex{{0, 0}};
    std::map<std::vector<long>, long> rowIndex;
    std::vector<long> rows, blockRow;
    for (uint32_t block = 0; block < blockCount; ++block) {
        std::vector<long> row;
        for (uint32_t code = block << blockBits; code < (block + 1) << blockBits; ++code) {
            const auto found = mappings.find(code);
            const long delta = found == mappings.end() ? 0 : long(found->second) - long(code);
            const auto known = deltaIndex.emplace(delta, long(deltas.size()));
            if (known.second) deltas.push_back(delta);
            row.push_back(known.first->second);
        }
        const auto shared = rowIndex.emplace(row, long(rowIndex.size()));
        if (shared.second) rows.insert(rows.end(), row.begin(), row.end());
        blockRow.push_back(shared.first->second);
    }
    if (deltas.size() > 256 || rowIndex.size() > 256) fail("a level outgrew its 8-bit indexes");

    std::printf("// Mechanism, generated by tools/make_upcase_table.cpp from UnicodeData.txt: do "
                "not edit.\n");
    std::printf("// The simple uppercase mapping of Unicode %d.%d.%d that Windows' upcase table "
                "holds, %zu code points\n// of the Basic Multilingual Plane, as two levels:\n",
                pinnedVersion[0], pinnedVersion[1], pinnedVersion[2], mappings.size());
    std::printf("// a code point's block picks a row, its place in the row a delta.\n");
    // Laid out here, not by clang-format, so that a regenerated file compares equal.
    std::printf("#pragma once\n\n#include <cstdint>\n\n// clang-format off\n");
    std::printf("namespace posix_layer::upcase {\n\n");
    std::printf("inline constexpr char unicodeVersion[] = \"%d.%d.%d\";\n", pinnedVersion[0],
                pinnedVersion[1], pinnedVersion[2]);
    std::printf("inline constexpr uint32_t blockBits = %u;\n", blockBits);
    std::printf("// No code point from here on has a mapping.\n");
    std::printf("inline constexpr uint32_t mappedBelow = 0x%X;\n\n", mappedBelow);
    std::printf("// By code point >> blockBits: the row of that block.\n");
    writeRows("uint8_t", "blockRow", blockRow, 24);
    std::printf("\n// By row << blockBits | the code point's low bits: the index of its delta.\n");
    writeRows("uint8_t", "deltaIndex", rows, 32);
    std::printf("\n// Uppercase minus code point.\n");
    writeRows("int32_t", "delta", deltas, 12);
    std::printf("\n} // namespace posix_layer::upcase\n// clang-format on\n");
    return 0;
}
