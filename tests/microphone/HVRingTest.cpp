/*
 * Pins down what callers of the HVRing float ring rely on: power-of-two capacities, writes taken
 * whole or refused, reads padded with silence, and 32-bit indices that run on past the capacity.
 * The single-threaded tests write, read back through one helper and check the ring's writeIndex
 * and readIndex directly. The last test runs one writer against one reader at the same time.
 */
#include "app/microphone/HVRing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace halvex {
namespace {

// A unique_ptr does not call its deleter for null, so a refused capacity never reaches HVFreeRing.
struct RingDeleter {
    void operator()(HVRing* ring) const { HVFreeRing(ring); }
};
using Ring = std::unique_ptr<HVRing, RingDeleter>;

Ring makeRing(std::uint32_t capacity) {
    Ring ring(HVCreateRing(capacity));
    // EXPECT rather than ASSERT, since a fatal assertion can only stand in a function returning
    // void.
    EXPECT_NE(ring, nullptr);
    return ring;
}

std::vector<float> read(HVRing* ring, std::uint32_t count) {
    // -9 lies outside the range the ring stores, so a slot that HVReadRing leaves untouched shows
    // in the comparison.
    std::vector<float> samples(count, -9.0f);
    HVReadRing(ring, samples.data(), count);
    return samples;
}

TEST(HVRing, CreatesOnlyPowerOfTwoCapacities) {
    for (std::uint32_t capacity : {0u, 3u, 6000u}) {
        EXPECT_EQ(HVCreateRing(capacity), nullptr) << capacity;
    }
    for (std::uint32_t capacity : {1u, 4096u, 8192u}) {
        Ring ring(HVCreateRing(capacity));
        ASSERT_NE(ring, nullptr) << capacity;
        // With a power of two, capacity - 1 has all its low bits set: for 4096 it is 4095, and
        // index 4097 & 4095 gives slot 1.
        EXPECT_EQ(ring->mask, capacity - 1);
        EXPECT_EQ(read(ring.get(), capacity), std::vector<float>(capacity, 0.0f));
    }
}

TEST(HVRing, FullRingRefusesAWholeWriteAndKeepsItsContents) {
    auto ring = makeRing(8192);
    std::vector<float> samples(8192);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = float(i) / 8192.0f;
    }
    // Every slot is usable: a full ring has indices 8192 apart and an empty one 0 apart, so none
    // is kept free to tell them apart.
    EXPECT_TRUE(HVWriteRing(ring.get(), samples.data(), 8192));
    const float one = 0.5f;
    EXPECT_FALSE(HVWriteRing(ring.get(), &one, 1));
    EXPECT_EQ(ring->writeIndex.load(), 8192u);
    EXPECT_EQ(read(ring.get(), 8192), samples);
}

TEST(HVRing, StoresOnlyFiniteSamplesWithinRange) {
    auto ring = makeRing(8);
    const float samples[] = {1.5f,
                             -2.0f,
                             std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             0.25f};
    ASSERT_TRUE(HVWriteRing(ring.get(), samples, 6));
    // Infinities become silence, not full scale, so clamping alone would not pass.
    EXPECT_EQ(read(ring.get(), 6), (std::vector<float>{1.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.25f}));
}

TEST(HVRing, ShortReadIsPaddedWithSilenceAndEmptiesTheRing) {
    auto ring = makeRing(8192);
    std::vector<float> stored(100, 0.75f);
    ASSERT_TRUE(HVWriteRing(ring.get(), stored.data(), 100));
    auto samples = read(ring.get(), 512);
    std::vector<float> expected(512, 0.0f);
    std::fill(expected.begin(), expected.begin() + 100, 0.75f);
    EXPECT_EQ(samples, expected);
    // The index moves by the 100 samples stored, not the 512 asked for. Otherwise it would pass
    // writeIndex, and the unsigned difference would look like a huge fill.
    EXPECT_EQ(ring->readIndex.load(), 100u);
    EXPECT_EQ(read(ring.get(), 4), std::vector<float>(4, 0.0f));
}

TEST(HVRing, CountsStayRightAcrossTheIndexWrap) {
    auto ring = makeRing(16);
    // Equal indices mean an empty ring, here 8 short of 2^32: writing 16 samples carries
    // writeIndex through zero to 8.
    ring->writeIndex = 0xFFFFFFF8u;
    ring->readIndex = 0xFFFFFFF8u;
    std::vector<float> samples(16);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = float(i) / 16.0f;
    }
    ASSERT_TRUE(HVWriteRing(ring.get(), samples.data(), 16));
    EXPECT_EQ(ring->writeIndex.load(), 8u);
    const float extra = 0.5f;
    EXPECT_FALSE(HVWriteRing(ring.get(), &extra, 1));  // 16 stored although write < read numerically
    EXPECT_EQ(read(ring.get(), 10), std::vector<float>(samples.begin(), samples.begin() + 10));
    // The read freed 10 slots and left 6 samples, so these 10 fill the ring exactly; the older 6
    // must still come out first.
    EXPECT_TRUE(HVWriteRing(ring.get(), samples.data(), 10));
    EXPECT_EQ(read(ring.get(), 6), std::vector<float>(samples.begin() + 10, samples.end()));
}

TEST(HVRing, ZeroLengthCallsChangeNothing) {
    auto ring = makeRing(4);
    const float sample = 0.5f;
    ASSERT_TRUE(HVWriteRing(ring.get(), &sample, 1));
    // A null pointer is allowed when the count is zero, and the empty write counts as a success.
    EXPECT_TRUE(HVWriteRing(ring.get(), nullptr, 0));
    HVReadRing(ring.get(), nullptr, 0);
    EXPECT_EQ(ring->writeIndex.load(), 1u);
    EXPECT_EQ(ring->readIndex.load(), 0u);
    EXPECT_EQ(read(ring.get(), 1), std::vector<float>{0.5f});
}

// One writer and one reader on their own threads: every sample arrives once, in order, with its value.
TEST(HVRing, WriterAndReaderThreadsKeepOrderAndValues) {
    auto ring = makeRing(1024);
    constexpr std::uint32_t total = 10'000'000;
    // Values cycle through exactly representable fractions so a wrong or repeated slot shows.
    const auto value = [](std::uint32_t n) { return float(n % 65536) / 65536.0f; };
    std::thread writer([&] {
        // Neither 97 nor the reader's 61 divides 1024, so chunks straddle the end of the storage
        // at shifting offsets.
        std::vector<float> chunk(97);
        std::uint32_t sent = 0;
        while (sent < total) {
            const std::uint32_t count = std::min<std::uint32_t>(97, total - sent);
            for (std::uint32_t i = 0; i < count; ++i) {
                chunk[i] = value(sent + i);
            }
            // A refused write stores nothing, so the same samples are built again and retried with
            // sent unchanged.
            if (HVWriteRing(ring.get(), chunk.data(), count)) {
                sent += count;
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::uint32_t received = 0;
    std::uint64_t mismatches = 0;
    std::vector<float> chunk(61);
    while (received < total) {
        // Acquire makes the samples behind the loaded writeIndex visible to this thread; readIndex
        // is moved only by this thread's own reads.
        const std::uint32_t stored =
            ring->writeIndex.load(std::memory_order_acquire) - ring->readIndex.load();
        // Never asks for more than is stored, because the silence padding would be counted as
        // mismatches.
        const std::uint32_t count = std::min<std::uint32_t>({61, stored, total - received});
        if (count == 0) {
            std::this_thread::yield();
            continue;
        }
        HVReadRing(ring.get(), chunk.data(), count);
        for (std::uint32_t i = 0; i < count; ++i) {
            // Adds 1 for each wrong sample, leaving one assertion at the end instead of ten
            // million.
            mismatches += chunk[i] != value(received + i);
        }
        received += count;
    }
    // Joined before the final checks, and because destroying a joinable thread ends the program.
    writer.join();
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(ring->writeIndex.load(), total);
    EXPECT_EQ(ring->readIndex.load(), total);
}

}  // namespace
}  // namespace halvex
