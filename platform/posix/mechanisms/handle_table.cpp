// Mechanism: the handle table, the one decoding of a handle value and the plain handles of
// objects that hold nothing. No Win32 family lives here.
#include "platform/posix/mechanisms/handle_table.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "platform/posix/mechanisms/process_object.h"
#include "platform/posix/mechanisms/pseudo_objects.h"

namespace posix_layer {
namespace {

struct Slot {
    std::shared_ptr<KernelObject> object;
    uint32_t generation = 1;
    uint32_t nextFree = 0; // while free: the slot freed before it, 0 for none
};

constexpr uint32_t indexBits = 20;
constexpr uint32_t indexMask = (1u << indexBits) - 1;
// The last indices are the plain handles' slots; the table never grows into them.
constexpr uint32_t plainSlots = 64;
constexpr uint32_t firstPlainIndex = indexMask + 1 - plainSlots;

// Only making a handle allocates: the free slots are chained through the slots themselves, so
// that closing one, as destructors do, cannot fail for want of memory.
struct Table {
    std::mutex lock;
    std::vector<Slot> slots; // slot 0 is never used, so no handle is NULL
    uint32_t firstFree = 0;  // the slot freed last, 0 for none
};

// Built on first use: handles are made from static initialisers of other files too. In storage
// of its own, so that neither building it nor any lookup can fail; never destroyed, since
// threads may outlive static teardown.
Table& table() {
    static NeverDestroyed<Table> instance;
    return instance.get();
}

HANDLE encode(uint32_t index, uint32_t generation) {
    // Multiples of 4, as Windows handles are; never all ones.
    uintptr_t value = ((uintptr_t(generation & 0x3FF) << indexBits) | index) << 2;
    return reinterpret_cast<HANDLE>(value);
}

constexpr uintptr_t tagBits = 3;

// The slot a value names, its low two bits aside; `tagged` tells whether they were set.
bool decode(HANDLE handle, uint32_t& index, uint32_t& generation, bool& tagged) {
    uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    tagged = (value & tagBits) != 0;
    value &= ~tagBits;
    if (value == 0 || (value >> 2) >> (indexBits + 10) != 0) return false;
    value >>= 2;
    index = uint32_t(value & indexMask);
    generation = uint32_t(value >> indexBits);
    return index != 0;
}

// Tags are a property of kernel handles; the layer's other handles must be given exactly.
bool takesTags(const KernelObject& object) {
    return object.kind != KernelObject::Kind::Find &&
           object.kind != KernelObject::Kind::DeviceContext;
}

} // namespace

HANDLE insertHandle(std::shared_ptr<KernelObject> object) {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    uint32_t index;
    if (t.firstFree != 0) {
        index = t.firstFree;
        t.firstFree = t.slots[index].nextFree;
    } else {
        if (t.slots.empty()) t.slots.emplace_back();
        index = uint32_t(t.slots.size());
        if (index >= firstPlainIndex) return nullptr;
        t.slots.emplace_back();
    }
    Slot& slot = t.slots[index];
    slot.object = std::move(object);
    return encode(index, slot.generation);
}

bool isPseudoHandle(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE || handle == currentThreadHandle();
}

std::shared_ptr<KernelObject> lookupHandle(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE) return currentProcessObject();
    if (handle == currentThreadHandle()) return currentThreadObject();
    uint32_t index, generation;
    bool tagged;
    if (!decode(handle, index, generation, tagged)) return nullptr;
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (index >= t.slots.size()) return nullptr;
    Slot& slot = t.slots[index];
    if ((slot.generation & 0x3FF) != generation || !slot.object) return nullptr;
    if (tagged && !takesTags(*slot.object)) return nullptr;
    return slot.object;
}

namespace {

// A plain slot's state: its generation (never 0) shifted left once, and the low bit set while a
// handle to it is open. Its kind is kept beside it, written only by the thread that opened it.
struct PlainSlot {
    std::atomic<uint32_t> state{2};
    std::atomic<KernelObject::Kind> kind{KernelObject::Kind::Find};
};

// Constant-initialised: usable from any static initialiser, and never destroyed.
PlainSlot plainSlotTable[plainSlots];

PlainSlot* openPlainSlot(HANDLE handle, KernelObject::Kind kind, uint32_t& state) {
    uint32_t index, generation;
    bool tagged;
    // A search handle is only its exact value.
    if (!decode(handle, index, generation, tagged) || tagged || index < firstPlainIndex)
        return nullptr;
    PlainSlot& slot = plainSlotTable[index - firstPlainIndex];
    state = slot.state.load(std::memory_order_acquire);
    if (state != ((generation << 1) | 1) || slot.kind.load(std::memory_order_relaxed) != kind)
        return nullptr;
    return &slot;
}

} // namespace

HANDLE claimPlainHandle(KernelObject::Kind kind) {
    for (uint32_t i = 0; i < plainSlots; ++i) {
        PlainSlot& slot = plainSlotTable[i];
        uint32_t state = slot.state.load(std::memory_order_relaxed);
        if ((state & 1) != 0) continue;
        if (!slot.state.compare_exchange_strong(state, state | 1, std::memory_order_acq_rel))
            continue;
        // Nobody holds the handle before it is returned, so nobody reads this meanwhile.
        slot.kind.store(kind, std::memory_order_relaxed);
        return encode(firstPlainIndex + i, state >> 1);
    }
    return nullptr;
}

bool isPlainHandle(HANDLE handle, KernelObject::Kind kind) {
    uint32_t state;
    return openPlainSlot(handle, kind, state) != nullptr;
}

bool releasePlainHandle(HANDLE handle, KernelObject::Kind kind) {
    uint32_t state;
    PlainSlot* slot = openPlainSlot(handle, kind, state);
    // `state` is set only for a plain handle's slot.
    if (slot == nullptr) return false;
    // As in the table, generation 0 is skipped and the handle's 10 bits wrap.
    const uint32_t generation = state >> 1;
    const uint32_t next = (generation >= 0x3FF ? 1 : generation + 1) << 1;
    return slot->state.compare_exchange_strong(state, next, std::memory_order_acq_rel);
}

namespace {

// Takes the handle out of the table when its object is one that `keep` does not keep.
template <class Keep> std::shared_ptr<KernelObject> removeUnless(HANDLE handle, Keep keep) {
    uint32_t index, generation;
    bool tagged;
    if (!decode(handle, index, generation, tagged)) return nullptr;
    Table& t = table();
    std::shared_ptr<KernelObject> removed;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        if (index >= t.slots.size()) return nullptr;
        Slot& slot = t.slots[index];
        if ((slot.generation & 0x3FF) != generation || !slot.object || keep(*slot.object) ||
            (tagged && !takesTags(*slot.object)))
            return nullptr;
        removed = std::move(slot.object);
        slot.object.reset();
        // Skip generation 0 so that a handle value never repeats within 1023 reuses of a slot.
        slot.generation = (slot.generation % 0x3FF) + 1;
        slot.nextFree = t.firstFree;
        t.firstFree = index;
    }
    return removed; // released outside the table's lock: its destructor may block
}

} // namespace

std::shared_ptr<KernelObject> removeHandle(HANDLE handle) {
    return removeUnless(handle, [](const KernelObject&) { return false; });
}

std::shared_ptr<KernelObject> removeHandleOf(HANDLE handle, KernelObject::Kind kind) {
    return removeUnless(handle, [kind](const KernelObject& object) { return object.kind != kind; });
}

std::shared_ptr<KernelObject> removeKernelHandle(HANDLE handle) {
    return removeUnless(handle, [](const KernelObject& object) {
        return object.kind == KernelObject::Kind::Find ||
               object.kind == KernelObject::Kind::DeviceContext;
    });
}

} // namespace posix_layer
