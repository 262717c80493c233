// The runtime's tables: a growable pointer array, a growable integer array, and an integer map.
// None locks itself; callers that share one hold its monitor.
#pragma once

#include <cstdint>

#include "runtime/object.h"

class PtrArray : public Object {
  public:
    PtrArray();
    ~PtrArray() override;

    // Null outside 0..lastIndex.
    void* get(int32_t index) const;
    void set(int32_t index, void* value);

    int32_t lastIndex; // highest index ever stored; -1 while empty
    int32_t capacity;

  private:
    void** items; // never owns what its slots point to
};

class IntArray : public Object {
  public:
    explicit IntArray(int32_t defaultValue);
    ~IntArray() override;

    // defaultValue outside 0..lastIndex.
    int32_t get(int32_t index) const;
    void set(int32_t index, int32_t value);
    // Stores after lastIndex and returns the new index.
    int32_t append(int32_t value);

    int32_t lastIndex;
    int32_t capacity;
    int32_t defaultValue;

  private:
    int32_t* items;
};

// Entry i is slot i of keys with slot i of values. There is no removal.
class IntMap : public Object {
  public:
    IntMap();
    ~IntMap() override;

    // The value of the first entry with `key`, or null.
    void* get(int32_t key) const;
    // Replaces the first entry with `key`, else reuses the first null value slot, else appends.
    void put(int32_t key, void* value);

    IntArray* keys;
    PtrArray* values;
};
