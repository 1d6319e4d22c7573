/*
 * Passes samples from one writing thread to one reading thread without locks or waiting. A write
 * that does not fit is refused whole, while a read that finds too little is filled up with
 * silence.
 */
#include "app/microphone/HVRing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

namespace halvex {

static_assert(sizeof(HVRing) % alignof(float) == 0, "the samples follow the header");

HVRing* HVCreateRing(std::uint32_t capacity) {
    // A power of two shares no bit with the number below it: 8 & 7 is 0, but 6 & 5 is 4.
    if (capacity == 0 || (capacity & (capacity - 1)) != 0) {
        return nullptr;
    }
    void* block = std::calloc(1, sizeof(HVRing) + std::size_t{capacity} * sizeof(float));
    if (!block) {
        return nullptr;
    }
    return new (block) HVRing{{0}, {0}, capacity - 1};
}

void HVFreeRing(HVRing* ring) {
    if (!ring) {
        return;
    }
    // The ring was built by placement new in a `calloc` block, so it is destroyed by hand and then
    // freed, not deleted.
    ring->~HVRing();
    std::free(ring);
}

bool HVWriteRing(HVRing* ring, const float* samples, std::uint32_t count) {
    const std::uint32_t write = ring->writeIndex.load(std::memory_order_relaxed);
    const std::uint32_t read = ring->readIndex.load(std::memory_order_acquire);
    // Unsigned arithmetic keeps this right when the indices wrap: with 8 slots, write 10 and read
    // 5 leave 5 + 7 - 10 + 1 = 3.
    const std::uint32_t free = read + ring->mask - write + 1;
    if (count > free) {
        return false;
    }
    float* slots = ring->samples();
    for (std::uint32_t i = 0; i < count; ++i) {
        const float sample = samples[i];
        // NaN and infinities become silence, since `clamp` would let a NaN through.
        slots[(write + i) & ring->mask] = std::isfinite(sample) ? std::clamp(sample, -1.0f, 1.0f) : 0.0f;
    }
    ring->writeIndex.store(write + count, std::memory_order_release);
    return true;
}

void HVReadRing(HVRing* ring, float* destination, std::uint32_t count) {
    const std::uint32_t read = ring->readIndex.load(std::memory_order_relaxed);
    const std::uint32_t available = ring->writeIndex.load(std::memory_order_acquire) - read;
    const std::uint32_t n = std::min(count, available);
    const float* slots = ring->samples();
    for (std::uint32_t i = 0; i < n; ++i) {
        destination[i] = slots[(read + i) & ring->mask];
    }
    std::fill(destination + n, destination + count, 0.0f);
    ring->readIndex.store(read + n, std::memory_order_release);
}

}  // namespace halvex
