// Fuzz target: StringBuffer's insert and truncate, op by op, against a std::string model.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "runtime/string.h"

namespace {

// Keeps a run short enough that every input is checked in microseconds.
constexpr size_t maxLength = 1 << 16;

// Aborting makes libFuzzer report the input as a crash and keep it; the step number tells which
// operation to look at, with 0 meaning construction.
void check(bool holds, const char* what, int step) {
    if (holds) return;
    std::fprintf(stderr, "invariant broken at step %d: %s\n", step, what);
    std::abort();
}

// The order of the checks matters: the length must match first, since the later ones read
// model.size() + 1 bytes from the buffer.
void compare(const StringBuffer* buffer, const std::string& model, int step) {
    const char* data = buffer->getData();
    check(buffer->getLength() >= 0 && size_t(buffer->getLength()) == model.size(),
          "length differs from the model", step);
    check(std::memcmp(data, model.data(), model.size()) == 0, "bytes differ from the model", step);
    check(data[model.size()] == '\0', "no NUL after the last byte", step);
    check(blockSize(data) >= model.size() + 1, "block smaller than length + 1", step);
}

// An exact-size heap copy, so that reading past `count` source bytes is caught.
std::unique_ptr<char[]> exactCopy(const std::string& bytes) {
    // Five bytes get a five-byte block with no terminator, so a read of a sixth byte leaves the
    // block. An empty string gets one byte.
    std::unique_ptr<char[]> copy(new char[bytes.size() + (bytes.empty() ? 1 : 0)]);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    std::string source = input.ConsumeRandomLengthString(64);
    auto offset = input.ConsumeIntegralInRange<int32_t>(0, int32_t(source.size()));
    // Bounded by what follows the offset: with 10 source bytes and offset 4, count is 0 to 6.
    auto count = input.ConsumeIntegralInRange<int32_t>(0, int32_t(source.size()) - offset);
    std::unique_ptr<char[]> sourceCopy = exactCopy(source);
    auto* buffer = new StringBuffer(sourceCopy.get(), offset, count);
    // Freed before the first compare, so a buffer still pointing into its source would be reading
    // released memory.
    sourceCopy.reset();
    std::string model = source.substr(size_t(offset), size_t(count));
    compare(buffer, model, 0);

    // The limit is tested before a step, so one last insert may pass it by up to 700 bytes.
    for (int step = 1; input.remaining_bytes() > 0 && model.size() < maxLength; ++step) {
        auto length = int32_t(model.size());
        const char* before = buffer->getData();
        if (input.ConsumeBool()) {
            auto pos = input.ConsumeIntegralInRange<int32_t>(0, length);
            // Either bytes from the input or a long run of one byte, to reach big blocks fast.
            std::string inserted;
            if (input.ConsumeBool()) {
                inserted = input.ConsumeRandomLengthString(32);
            } else {
                auto run = input.ConsumeIntegralInRange<size_t>(0, 700);
                inserted.assign(run, input.ConsumeIntegral<char>());
            }
            // Read before the insert, which may release this block. One byte is kept for the NUL:
            // a block of 16 has room for 15.
            auto room = int64_t(blockSize(before)) - 1;
            std::unique_ptr<char[]> insertedCopy = exactCopy(inserted);
            buffer->insert(pos, insertedCopy.get(), int32_t(inserted.size()));
            model.insert(size_t(pos), inserted);
            if (room >= int64_t(model.size())) {
                check(buffer->getData() == before, "moved although the block had room", step);
            }
        } else {
            // Reaches past the end on purpose: at length 5, the values 5, 6 and 7 must change
            // nothing.
            auto newLength = input.ConsumeIntegralInRange<int32_t>(0, length + 2);
            buffer->truncate(newLength);
            if (newLength < length) model.resize(size_t(newLength));
            check(buffer->getData() == before, "truncate moved the block", step);
        }
        compare(buffer, model, step);
    }
    delete buffer;
    return 0;
}
