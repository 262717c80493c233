// The fixture tree of one seed, as data: what both sides of the differential run are given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace differential {

// Every time in the fixture is this one plus a few hundred seconds; the transcripts give times
// relative to it.
inline constexpr int64_t fixtureTime = 1600000000;

struct FixtureEntry {
    enum class Kind { file, directory, link };
    Kind kind;
    std::string path;     // below the root, '/' between components, UTF-8
    std::string contents; // a file's
    std::string target;   // a link's, relative to its directory
    bool readOnly = false;
    int64_t timeOffset = 0; // the modification time, after fixtureTime
};

// Parents before their children, so that making the entries in order works.
std::vector<FixtureEntry> describeFixture(uint64_t seed);

// The directories between the root and the directory a seed's run is given (which is the
// seed's own): relative names climb through them, and they are named alike on both sides.
inline constexpr const char* sandboxLevels[] = {"p", "q", "up"};

} // namespace differential
