// Fuzz target: PtrArray, IntArray and IntMap, op by op, against standard-library models.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "runtime/containers.h"

namespace {

// Indices stay below this so that one input never allocates more than a few pages.
constexpr int32_t indexBound = 5000;
constexpr int32_t initialCapacity = 16;

// Only the addresses of these elements matter; the values are not read.
int pool[8];

// Aborting turns a broken invariant into a crash that libFuzzer reports along with the input;
// `step` tells which operation it followed.
void check(bool holds, const char* what, int step) {
    if (holds) return;
    std::fprintf(stderr, "invariant broken at step %d: %s\n", step, what);
    std::abort();
}

// A pointer from a small pool, null more often than any single address.
void* pickPointer(FuzzedDataProvider& input) {
    // Of the ten choices, -2 and -1 both give null, and 0 to 7 give one address each.
    auto choice = input.ConsumeIntegralInRange<int>(-2, 7);
    return choice < 0 ? nullptr : &pool[choice];
}

// Keys mostly from a narrow range, so that replacing and reusing entries happen often.
int32_t pickKey(FuzzedDataProvider& input) {
    // The narrow range holds 15 keys, negative ones and zero included; the other branch covers the
    // whole int32_t range.
    if (input.ConsumeBool()) return input.ConsumeIntegralInRange<int32_t>(-2, 12);
    return input.ConsumeIntegral<int32_t>();
}

// The size after storing at `index`: 16 to begin with, doubled until the index fits.
int32_t capacityAfter(int32_t capacity, int32_t index) {
    while (index >= capacity) capacity *= 2;
    // Index 15 keeps a capacity of 16, index 16 gives 32, and index 40 gives 64 by way of 32. The
    // highest index stored here, 4999, gives 8192.
    return capacity;
}

// What the containers should hold after the operations so far. Each vector's size stands for
// lastIndex + 1, so an empty one matches a lastIndex of -1. The capacities are tracked apart,
// since std::vector grows by a rule of its own. `entries` keeps the slot order of IntMap, because
// the final sweep compares slot by slot.
struct Models {
    std::vector<void*> pointers;
    int32_t pointerCapacity = initialCapacity;
    std::vector<int32_t> ints;
    int32_t intCapacity = initialCapacity;
    int32_t intDefault = 0;
    std::vector<std::pair<int32_t, void*>> entries;
};

// Null comes back both for an absent key and for a key stored with null, so the two cases compare
// equal.
void* modelGet(const Models& models, int32_t key) {
    for (const auto& entry : models.entries) {
        if (entry.first == key) return entry.second;
    }
    return nullptr;
}

// Replaces the value of a known key in place, else takes over the first slot whose value is null,
// else appends. With entries (1, a), (2, null), putting (3, b) gives (1, a), (3, b), and key 2 is
// gone. The search for the key must finish before a null slot is taken: otherwise a key sitting
// behind such a slot would end up stored twice.
void modelPut(Models& models, int32_t key, void* value) {
    for (auto& entry : models.entries) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    for (auto& entry : models.entries) {
        if (entry.second == nullptr) {
            entry = {key, value};
            return;
        }
    }
    models.entries.emplace_back(key, value);
}

// Each record* brings the model level with a store just made and checks the bookkeeping.
void recordPointer(const PtrArray& array, Models& models, int32_t index, void* value, int step) {
    // Slots skipped by the store become null, and a store below the end leaves the size alone.
    if (size_t(index) >= models.pointers.size()) models.pointers.resize(size_t(index) + 1);
    models.pointers[size_t(index)] = value;
    models.pointerCapacity = capacityAfter(models.pointerCapacity, index);
    check(array.lastIndex == int32_t(models.pointers.size()) - 1, "PtrArray lastIndex", step);
    check(array.capacity == models.pointerCapacity, "PtrArray capacity", step);
}

void recordInt(const IntArray& array, Models& models, int32_t index, int32_t value, int step) {
    if (size_t(index) >= models.ints.size()) {
        // Skipped slots take the default, not zero, as IntArray must report them.
        models.ints.resize(size_t(index) + 1, models.intDefault);
    }
    models.ints[size_t(index)] = value;
    models.intCapacity = capacityAfter(models.intCapacity, index);
    check(array.lastIndex == int32_t(models.ints.size()) - 1, "IntArray lastIndex", step);
    check(array.capacity == models.intCapacity, "IntArray capacity", step);
}

void checkAll(const PtrArray& pointers, const IntArray& ints, const IntMap& map,
              const Models& models, int step) {
    // Reaches three slots past either end: a capacity of 16 is read from -3 to 18. Slots between
    // lastIndex and the capacity must read as null too.
    for (int32_t i = -3; i < pointers.capacity + 3; ++i) {
        bool stored = i >= 0 && size_t(i) < models.pointers.size();
        check(pointers.get(i) == (stored ? models.pointers[size_t(i)] : nullptr), "PtrArray sweep",
              step);
    }
    for (int32_t i = -3; i < ints.capacity + 3; ++i) {
        bool stored = i >= 0 && size_t(i) < models.ints.size();
        check(ints.get(i) == (stored ? models.ints[size_t(i)] : models.intDefault),
              "IntArray sweep", step);
    }
    auto entryCount = int32_t(models.entries.size());
    // Keys and values are parallel arrays, so both must end at the same slot.
    check(map.keys->lastIndex == entryCount - 1, "IntMap keys lastIndex", step);
    check(map.values->lastIndex == entryCount - 1, "IntMap values lastIndex", step);
    for (int32_t i = 0; i < entryCount; ++i) {
        check(map.keys->get(i) == models.entries[size_t(i)].first, "IntMap key slot", step);
        check(map.values->get(i) == models.entries[size_t(i)].second, "IntMap value slot", step);
        // The slots were compared directly above; this goes through the map's own lookup by key.
        check(map.get(models.entries[size_t(i)].first) ==
                  modelGet(models, models.entries[size_t(i)].first),
              "IntMap get of a stored key", step);
    }
}

} // namespace

// Runs one input as a sequence of operations, applying each store to a container and to its model
// and comparing the two at once. Reads are compared without changing the model. A full sweep
// follows the last operation, to catch damage to slots that no operation happened to read back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    Models models;
    // Drawn before the IntArray is built, because the array and its model must share one default.
    models.intDefault = input.ConsumeIntegral<int32_t>();
    auto* pointers = new PtrArray;
    auto* ints = new IntArray(models.intDefault);
    auto* map = new IntMap;

    int step = 0;
    // Choosing the operation takes at least a byte, so the loop ends. If the data runs out within
    // an operation, the remaining picks fall to the low end of their ranges.
    while (input.remaining_bytes() > 0) {
        ++step;
        switch (input.ConsumeIntegralInRange<int>(0, 6)) {
        case 0: {
            auto index = input.ConsumeIntegralInRange<int32_t>(0, indexBound - 1);
            void* value = pickPointer(input);
            pointers->set(index, value);
            recordPointer(*pointers, models, index, value, step);
            break;
        }
        case 1: {
            // Stores stop at index 4999, while reads run from -3 to 5003, so both out-of-range
            // sides are tried.
            auto index = input.ConsumeIntegralInRange<int32_t>(-3, indexBound + 3);
            bool stored = index >= 0 && size_t(index) < models.pointers.size();
            check(pointers->get(index) == (stored ? models.pointers[size_t(index)] : nullptr),
                  "PtrArray get", step);
            break;
        }
        case 2: {
            auto index = input.ConsumeIntegralInRange<int32_t>(0, indexBound - 1);
            auto value = input.ConsumeIntegral<int32_t>();
            ints->set(index, value);
            recordInt(*ints, models, index, value, step);
            break;
        }
        case 3: {
            auto index = input.ConsumeIntegralInRange<int32_t>(-3, indexBound + 3);
            bool stored = index >= 0 && size_t(index) < models.ints.size();
            check(ints->get(index) == (stored ? models.ints[size_t(index)] : models.intDefault),
                  "IntArray get", step);
            break;
        }
        case 4: {
            // An append lands at lastIndex + 1, so it is skipped once index 4999 is in use, which
            // keeps it within the bound of the direct stores.
            if (ints->lastIndex + 1 >= indexBound) break;
            auto value = input.ConsumeIntegral<int32_t>();
            int32_t index = ints->append(value);
            // Must come before recordInt, which grows the model: until then its size is the index
            // the append should return.
            check(index == int32_t(models.ints.size()), "append index", step);
            recordInt(*ints, models, index, value, step);
            break;
        }
        case 5: {
            int32_t key = pickKey(input);
            void* value = pickPointer(input);
            map->put(key, value);
            modelPut(models, key, value);
            check(map->get(key) == modelGet(models, key), "IntMap get after put", step);
            break;
        }
        default: {
            int32_t key = pickKey(input);
            check(map->get(key) == modelGet(models, key), "IntMap get", step);
            break;
        }
        }
    }
    // Also runs for an empty input, where it checks freshly built containers.
    checkAll(*pointers, *ints, *map, models, step);
    delete map;
    delete ints;
    delete pointers;
    return 0;
}
