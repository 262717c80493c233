// PtrArray, IntArray and IntMap.
#include "runtime/containers.h"

namespace {

constexpr int32_t initialCapacity = 16;

// Makes room for a store at `index`: the capacity doubles until the index fits, in one step,
// and the new slots hold `fill`.
template <class Slot> void grow(Slot*& items, int32_t& capacity, int32_t index, Slot fill) {
    // For capacity 16 and index 40 this starts at 32 and the loop takes it to 64.
    int32_t grown = capacity * 2;
    while (index >= grown) grown *= 2;
    auto* fresh = static_cast<Slot*>(allocBlock(uint32_t(grown) * uint32_t(sizeof(Slot))));
    for (int32_t i = 0; i < capacity; ++i) fresh[i] = items[i];
    for (int32_t i = capacity; i < grown; ++i) fresh[i] = fill;
    freeBlock(items);
    items = fresh;
    capacity = grown;
}

} // namespace

PtrArray::PtrArray() : lastIndex(-1), capacity(initialCapacity) {
    items = static_cast<void**>(allocBlock(uint32_t(capacity) * uint32_t(sizeof(void*))));
    // allocBlock may hand back a reused block with old bytes still in it, so every slot is cleared
    // here.
    for (int32_t i = 0; i < capacity; ++i) items[i] = nullptr;
}

PtrArray::~PtrArray() {
    freeBlock(items);
}

void* PtrArray::get(int32_t index) const {
    if (index < 0 || index > lastIndex) return nullptr;
    return items[index];
}

void PtrArray::set(int32_t index, void* value) {
    if (index >= capacity) grow(items, capacity, index, static_cast<void*>(nullptr));
    items[index] = value;
    // Slots skipped by a store past the end keep their null fill: after set(3, p) on an empty
    // array, lastIndex is 3 and get(0) to get(2) give null.
    if (index >= lastIndex) lastIndex = index;
}

IntArray::IntArray(int32_t initialValue)
    : lastIndex(-1), capacity(initialCapacity), defaultValue(initialValue) {
    items = static_cast<int32_t*>(allocBlock(uint32_t(capacity) * uint32_t(sizeof(int32_t))));
    for (int32_t i = 0; i < capacity; ++i) items[i] = defaultValue;
}

IntArray::~IntArray() {
    freeBlock(items);
}

int32_t IntArray::get(int32_t index) const {
    if (index < 0 || index > lastIndex) return defaultValue;
    return items[index];
}

void IntArray::set(int32_t index, int32_t value) {
    if (index >= capacity) grow(items, capacity, index, defaultValue);
    items[index] = value;
    if (index >= lastIndex) lastIndex = index;
}

int32_t IntArray::append(int32_t value) {
    // An empty array has lastIndex -1, so the first value lands at index 0.
    int32_t index = lastIndex + 1;
    set(index, value);
    return index;
}

// The -1 that fills unused key slots is never mistaken for a key, since searches stop at
// lastIndex.
IntMap::IntMap() : keys(new IntArray(-1)), values(new PtrArray) {}

IntMap::~IntMap() {
    if (keys != nullptr) delete keys;
    if (values != nullptr) delete values;
}

void* IntMap::get(int32_t key) const {
    for (int32_t i = 0; i <= keys->lastIndex; ++i) {
        if (keys->get(i) == key) return values->get(i);
    }
    return nullptr;
}

void IntMap::put(int32_t key, void* value) {
    for (int32_t i = 0; i <= keys->lastIndex; ++i) {
        if (keys->get(i) == key) {
            values->set(i, value);
            return;
        }
    }
    // An entry whose value is null counts as free: if put(5, nullptr) left the first such entry,
    // put(7, p) rewrites its key to 7 instead of growing the map.
    for (int32_t i = 0; i <= values->lastIndex; ++i) {
        if (values->get(i) == nullptr) {
            keys->set(i, key);
            values->set(i, value);
            return;
        }
    }
    // The value goes to the index append returns, which keeps both arrays paired and their
    // lastIndex equal, even for a null value.
    values->set(keys->append(key), value);
}
