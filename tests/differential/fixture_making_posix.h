// The fixture of a seed made on disk with the system's own calls, links included, the same way
// for both sides of the differential run.
#pragma once

#include <cstdint>
#include <string>

namespace differential {

// Makes `side`/s<seed>/p/q/up/root and the seed's fixture in it; false with `error` set when a
// call fails.
bool makeFixture(const std::string& side, uint64_t seed, std::string& error);

} // namespace differential
