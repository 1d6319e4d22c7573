#pragma once

#include <atomic>
#include <cstdint>

namespace halvex {

// A single-producer, single-consumer ring of mono float samples in one zero-filled block. The indices count
// every sample ever written and read, modulo 2^32; sample k lives in slot k & mask. Each side publishes its
// index with a release store after touching the samples and reads the other side's with an acquire load,
// so the real-time reader never sees a slot before it is written nor the writer overwrites an unread one.
struct HVRing {
    std::atomic<std::uint32_t> writeIndex;
    std::atomic<std::uint32_t> readIndex;
    std::uint32_t mask;

    float* samples() { return reinterpret_cast<float*>(this + 1); }
};

// A ring of `capacity` samples (a power of two, at least 1), or null when the capacity is not one or memory
// is short.
HVRing* HVCreateRing(std::uint32_t capacity);
void HVFreeRing(HVRing* ring);
// Stores all `count` samples, each made finite and clamped to -1...1, or none of them when they do not fit.
bool HVWriteRing(HVRing* ring, const float* samples, std::uint32_t count);
// Fills exactly `count` samples: what is stored, in order, then silence.
void HVReadRing(HVRing* ring, float* destination, std::uint32_t count);

}  // namespace halvex
