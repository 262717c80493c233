// PtrArray, IntArray and IntMap: the growth rule, lastIndex, and put's slot reuse.
#include "runtime/containers.h"

#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Checks the arrays and the map with fixed cases first, then PtrArray and IntMap with seeded
// random operations against std::vector models. The pointers made by tag are never dereferenced;
// they only serve as distinct values. Callers pass it nonzero numbers, because null is what
// PtrArray and IntMap return for something not stored. Both array types run through the same
// table, so they are held to the same growth rule.
void* tag(intptr_t n) {
    return reinterpret_cast<void*>(n);
}

// The stores run in order on a new array. The expected capacity is 16 doubled until it exceeds the
// highest index: index 100 goes past 16, 32 and 64 to 128, and index 64 also needs 128, because 64
// slots end at index 63.
struct ArrayCase {
    const char* label;
    std::vector<int32_t> stores; // each index is stored with value index + 1000
    // -1 while nothing has been stored, so that lastIndex + 1 is the next free place.
    int32_t expectedLastIndex;
    int32_t expectedCapacity;
};

const ArrayCase arrayCases[] = {
    {"fresh", {}, -1, 16},
    {"store at 5", {5}, 5, 16},
    {"store at 15 fits", {15}, 15, 16},
    {"store at 16 doubles", {3, 16}, 16, 32},
    {"store at 100 grows in one step", {1, 100}, 100, 128},
    {"store at 31 then 32", {31, 32}, 32, 64},
    {"store at four times the capacity", {64}, 64, 128},
    {"store below lastIndex keeps it", {9, 4}, 9, 16},
};

TEST(PtrArrayTest, GrowthAndLastIndex) {
    for (const ArrayCase& c : arrayCases) {
        PtrArray* array = new PtrArray;
        for (int32_t i : c.stores) array->set(i, tag(i + 1000));
        EXPECT_EQ(array->lastIndex, c.expectedLastIndex) << c.label;
        EXPECT_EQ(array->capacity, c.expectedCapacity) << c.label;
        // Reads from one before the first slot to two past the end, -1 to 17 for a capacity of 16.
        // Indexes out of range must give null just like slots never written.
        for (int32_t i = -1; i <= c.expectedCapacity + 1; ++i) {
            bool stored = false;
            for (int32_t s : c.stores) stored = stored || s == i;
            EXPECT_EQ(array->get(i), stored ? tag(i + 1000) : nullptr) << c.label << " at " << i;
        }
        delete array;
    }
}

TEST(IntArrayTest, GrowthLastIndexAndDefault) {
    for (const ArrayCase& c : arrayCases) {
        // The default of -1 cannot be mistaken for a stored value, since those start at 1000.
        IntArray* array = new IntArray(-1);
        for (int32_t i : c.stores) array->set(i, i + 1000);
        EXPECT_EQ(array->lastIndex, c.expectedLastIndex) << c.label;
        EXPECT_EQ(array->capacity, c.expectedCapacity) << c.label;
        for (int32_t i = -1; i <= c.expectedCapacity + 1; ++i) {
            bool stored = false;
            for (int32_t s : c.stores) stored = stored || s == i;
            EXPECT_EQ(array->get(i), stored ? i + 1000 : -1) << c.label << " at " << i;
        }
        // Far past the largest capacity in the table, 128, so this read is out of range in every
        // case.
        EXPECT_EQ(array->get(1000), -1) << c.label;
        delete array;
    }
}

TEST(IntArrayTest, AppendStoresAfterLastIndexAndGrows) {
    IntArray* array = new IntArray(7);
    EXPECT_EQ(array->append(1), 0);
    // Takes the last of the 16 initial slots and leaves 1 to 14 unwritten. The next append goes to
    // lastIndex + 1, which is 16, and so has to double the capacity.
    array->set(15, 2);
    EXPECT_EQ(array->append(3), 16);
    EXPECT_EQ(array->capacity, 32);
    EXPECT_EQ(array->get(14), 7); // untouched slots keep the default, across growth too
    EXPECT_EQ(array->get(17), 7);
    delete array;
}

TEST(IntMapTest, PutAndGet) {
    IntMap* map = new IntMap;
    EXPECT_EQ(map->get(1), nullptr) << "empty map";
    map->put(10, tag(1));
    map->put(20, tag(2));
    map->put(30, tag(3));
    EXPECT_EQ(map->get(20), tag(2));
    EXPECT_EQ(map->get(99), nullptr) << "missing key";

    map->put(20, tag(22)); // present key: replaced, no entry added
    EXPECT_EQ(map->get(20), tag(22));
    // The last index of keys shows the number of entries: three keys give 2, and replacing a value
    // must not change it.
    EXPECT_EQ(map->keys->lastIndex, 2);

    map->put(30, nullptr); // a null value frees its slot for the next new key
    map->put(40, tag(4));
    EXPECT_EQ(map->keys->lastIndex, 2);
    // Key 40 has taken over slot 2 from key 30, so the old key is no longer in the map at all.
    EXPECT_EQ(map->keys->get(2), 40);
    EXPECT_EQ(map->get(40), tag(4));
    EXPECT_EQ(map->get(30), nullptr);

    map->put(50, tag(5)); // no null slot left: appended
    EXPECT_EQ(map->keys->lastIndex, 3);
    EXPECT_EQ(map->get(50), tag(5));
    delete map;
}

// The map against a plain model under random puts: the model keeps the same slot rules.
TEST(IntMapTest, AgreesWithAModelUnderRandomPuts) {
    // A fixed seed repeats the same puts on every run, so a failing round and step can be
    // reproduced.
    std::mt19937 random(12345);
    for (int round = 0; round < 20; ++round) {
        IntMap* map = new IntMap;
        std::vector<std::pair<int32_t, void*>> model;
        for (int step = 0; step < 300; ++step) {
            // Only 40 keys over 300 steps, so most puts meet a key that is already present.
            int32_t key = int32_t(random() % 40);
            // About a quarter of the puts store null and so free a slot; the other values run from
            // 1 to 1000 and are never null.
            void* value = random() % 4 == 0 ? nullptr : tag(intptr_t(random() % 1000 + 1));
            map->put(key, value);
            bool done = false;
            // The key is looked for before any free slot is considered; otherwise it could end up
            // in two slots. With keys 10, 20 (null) and 30, putting 30 replaces slot 2, while
            // putting 40 takes slot 1.
            for (auto& entry : model) {
                if (entry.first == key) {
                    entry.second = value;
                    done = true;
                    break;
                }
            }
            for (size_t i = 0; !done && i < model.size(); ++i) {
                if (model[i].second == nullptr) {
                    model[i] = {key, value};
                    done = true;
                }
            }
            if (!done) model.emplace_back(key, value);

            ASSERT_EQ(map->keys->lastIndex, int32_t(model.size()) - 1) << "step " << step;
            // Keys run from 0 to 39, so -1, 40 and 41 are never put and must always give null.
            for (int32_t probe = -1; probe < 42; ++probe) {
                void* expected = nullptr;
                for (auto& entry : model) {
                    if (entry.first == probe) {
                        expected = entry.second;
                        break;
                    }
                }
                ASSERT_EQ(map->get(probe), expected) << "round " << round << " step " << step;
            }
        }
        delete map;
    }
}

// The arrays against std::vector under random stores far past the capacity.
TEST(PtrArrayTest, AgreesWithAVectorUnderRandomStores) {
    std::mt19937 random(777);
    PtrArray* array = new PtrArray;
    std::vector<void*> model;
    int32_t lastIndex = -1;
    for (int step = 0; step < 2000; ++step) {
        // The first 1000 steps stay below 64; after that indexes reach up to 4999, so a single
        // store may have to grow the array by several doublings.
        int32_t index = int32_t(random() % (step < 1000 ? 64 : 5000));
        void* value = tag(intptr_t(step + 1));
        array->set(index, value);
        // The gap is filled with null, matching what the array returns for slots it never stored.
        if (size_t(index) >= model.size()) model.resize(size_t(index) + 1, nullptr);
        model[size_t(index)] = value;
        lastIndex = std::max(lastIndex, index);
        ASSERT_EQ(array->lastIndex, lastIndex);
        ASSERT_GT(array->capacity, lastIndex);
    }
    // Goes ten indexes past the highest one stored, where the array must still answer null.
    for (size_t i = 0; i < model.size() + 10; ++i) {
        ASSERT_EQ(array->get(int32_t(i)), i < model.size() ? model[i] : nullptr) << i;
    }
    delete array;
}

} // namespace
