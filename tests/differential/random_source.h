// The one source of choices of the differential run: splitmix64, so that a seed gives the same
// choices on every platform and with every standard library.
#pragma once

#include <cstdint>
#include <iterator>

namespace differential {

class RandomSource {
  public:
    explicit RandomSource(uint64_t seed) : state(seed) {}

    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A number in [0, bound): the modulo's bias is irrelevant here, and it is the same
    // everywhere.
    uint32_t below(uint32_t bound) { return bound == 0 ? 0 : uint32_t(next() % bound); }
    bool percent(uint32_t chance) { return below(100) < chance; }
    template <class Container> const auto& pick(const Container& items) {
        return items[below(uint32_t(std::size(items)))];
    }

  private:
    uint64_t state;
};

} // namespace differential
