#include "app/media/RateController.h"

#include "app/media/PictureScale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace halvex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A path to the tablet: a buffer ahead of this host (a proxy, a router) that drains at the link's rate and
// takes bytes from the host only while it has room, as TCP flow control does. The encoder takes a frame
// every 33 ms when the controller lets it; a key frame every 30 frames fills the rate buffer and the frames
// after it share the rest of the second's bit rate. Each sent frame counts against the bit rate.
struct SimulatedLink {
    std::function<double(double seconds)> bitsPerSecond;
    std::uint64_t bufferBytes = 80 * 1024;
    // A router's queue shows in the round trip; a proxy that acknowledges at once hides it.
    bool queueInRoundTrip = false;
    std::chrono::microseconds baseRoundTrip{40000};
    // System audio there is to send beside the video, in a packet every 20 ms.
    double audioBitsPerSecond = 0;
};

struct Outcome {
    // Over the measured part: how long the bytes queued in the host and the path's buffer take the link
    // (95th percentile and longest, in seconds), the mean bit rate and frames per second.
    double delay = 0;
    double worstDelay = 0;
    double meanBitRate = 0;
    double frameRate = 0;
    // The share of the audio sent over the measured part.
    double audioSent = 0;
    // Each change of a 1920-pixel picture's longer side over the whole run: when, in seconds, and to what.
    std::vector<std::pair<double, int>> sides;
};

Outcome run(const SimulatedLink& link, double settleSeconds, double measuredSeconds) {
    RateController controller;
    PictureScale scale;
    std::vector<std::pair<double, int>> sides;
    auto start = Clock::time_point{} + 1h;
    double hostQueue = 0;
    double pathQueue = 0;
    double written = 0;
    double delivered = 0;
    int frames = 0;
    int measuredFrames = 0;
    double bits = 0;
    std::vector<double> delays;
    int audioPackets = 0;
    int audioSent = 0;
    LinkSample latest{.at = start};
    controller.setAudioRate(std::int64_t(link.audioBitsPerSecond));
    auto step = 1ms;
    for (auto now = start; now < start + std::chrono::duration<double>(settleSeconds + measuredSeconds);
         now += step) {
        double t = std::chrono::duration<double>(now - start).count();
        double rate = link.bitsPerSecond(t);
        bool measuring = t >= settleSeconds;
        if ((now - start) % 33ms < step && controller.acceptFrame(latest)) {
            bool key = frames % 30 == 0;
            double keySize = double(controller.rateBuffer()) / 8;
            double size = key ? keySize : (double(controller.bitRate()) / 8 - keySize) / 29;
            controller.sentFrame(std::uint64_t(size));
            hostQueue += size;
            written += size;
            ++frames;
            if (measuring) {
                ++measuredFrames;
                bits += size * 8;
            }
        }
        if (link.audioBitsPerSecond > 0 && (now - start) % 20ms < step) {
            bool sent = controller.carriesAudio() && controller.mayTake(latest);
            if (sent) {
                hostQueue += link.audioBitsPerSecond / 8 / 50;
                written += link.audioBitsPerSecond / 8 / 50;
            }
            if (measuring) {
                ++audioPackets;
                audioSent += sent;
            }
        }
        // A proxy acknowledges what it takes in, a router's far end what leaves the link.
        double sent = std::min(pathQueue, rate / 8 * std::chrono::duration<double>(step).count());
        pathQueue -= sent;
        double taken = std::min(hostQueue, double(link.bufferBytes) - pathQueue);
        hostQueue -= taken;
        pathQueue += taken;
        delivered += link.queueInRoundTrip ? sent : taken;
        if (measuring) {
            delays.push_back((hostQueue + pathQueue) * 8 / rate);
        }
        if ((now - start) % 10ms < step) {
            latest = LinkSample{
                .at = now,
                .written = std::uint64_t(written),
                .delivered = std::uint64_t(delivered),
                .notSent = std::uint64_t(hostQueue),
                .roundTrip = link.baseRoundTrip +
                             (link.queueInRoundTrip
                                  ? std::chrono::microseconds(std::int64_t(pathQueue * 8 / rate * 1e6))
                                  : 0us)};
            controller.update(latest);
            if (scale.update(now, controller.settledBitRate())) {
                sides.emplace_back(t, scale.longSide(1920));
            }
        }
    }
    std::sort(delays.begin(), delays.end());
    return {delays[delays.size() * 95 / 100],
            delays.back(),
            bits / measuredSeconds,
            measuredFrames / measuredSeconds,
            audioPackets > 0 ? double(audioSent) / audioPackets : 0,
            sides};
}

struct Profile {
    const char* name;
    double bitsPerSecond;
    bool queueInRoundTrip;
    // The queue's delay allowed at the 95th percentile and at worst, and the least frame rate.
    double delay;
    double worstDelay;
    double leastFrameRate;
};

TEST(RateController, keepsTheQueueBoundedAndUsesTheLinkOnEachProfile) {
    const std::vector<Profile> profiles{
        {"8 Mbit/s behind a proxy", 8e6, false, 0.1, 0.15, 25},
        {"4 Mbit/s behind a proxy", 4e6, false, 0.25, 0.3, 20},
        {"3.5 Mbit/s behind a proxy", 3.5e6, false, 0.25, 0.45, 15},
        {"2 Mbit/s behind a proxy", 2e6, false, 0.45, 0.8, 10},
        {"1 Mbit/s behind a proxy", 1e6, false, 0.8, 1.2, 5},
        {"2 Mbit/s behind a router", 2e6, true, 0.2, 0.3, 10},
        {"1 Mbit/s behind a router", 1e6, true, 0.25, 0.4, 5},
    };
    for (const auto& profile : profiles) {
        SimulatedLink link{.bitsPerSecond = [&](double) { return profile.bitsPerSecond; },
                           .queueInRoundTrip = profile.queueInRoundTrip};
        auto outcome = run(link, 10, 30);
        SCOPED_TRACE(profile.name);
        EXPECT_LT(outcome.delay, profile.delay);
        EXPECT_LT(outcome.worstDelay, profile.worstDelay);
        EXPECT_GE(outcome.frameRate, profile.leastFrameRate);
        // The video uses most of a slow link and never more than the stream's own rate.
        EXPECT_GT(outcome.meanBitRate, 0.5 * std::min(profile.bitsPerSecond, 4e6));
        EXPECT_LE(outcome.meanBitRate, 4.4e6);
    }
}

TEST(RateController, fallsWithADipAndClimbsBackAfterIt) {
    SimulatedLink link{.bitsPerSecond = [](double t) { return t >= 10 && t < 20 ? 1e6 : 8e6; }};
    auto during = run(link, 11, 9);
    EXPECT_LT(during.delay, 0.8);
    // Seven seconds after the link is back, the bit rate is most of the way up again.
    auto after = run(link, 27, 5);
    EXPECT_GT(after.meanBitRate, 3e6);
    EXPECT_LT(after.delay, 0.1);
}

// Raw system audio takes 3 Mbit/s: beside the video on a link that has room for both, left out whole where
// it would leave the video less than its floor.
TEST(RateController, carriesAudioOnlyWhereTheVideoKeepsItsFloor) {
    auto audio = [](double bitsPerSecond) {
        return SimulatedLink{.bitsPerSecond = [=](double) { return bitsPerSecond; },
                             .queueInRoundTrip = true,
                             .audioBitsPerSecond = 3.072e6};
    };
    auto slow = run(audio(2e6), 10, 20);
    EXPECT_EQ(slow.audioSent, 0);
    EXPECT_LT(slow.delay, 0.2);
    EXPECT_GT(slow.meanBitRate, 1e6);
    auto fast = run(audio(20e6), 10, 20);
    EXPECT_GT(fast.audioSent, 0.9);
    EXPECT_GT(fast.meanBitRate, 3e6);
    EXPECT_LT(fast.delay, 0.1);
}

TEST(RateController, aStillScreenDoesNotRaiseTheEstimate) {
    RateController controller;
    auto at = Clock::time_point{} + 1h;
    // A link of 1 Mbit/s found by a standing queue, then nothing sent for ten seconds.
    std::uint64_t written = 0;
    std::uint64_t delivered = 0;
    for (int tick = 0; tick < 50; ++tick, at += 10ms) {
        written += 2500;
        delivered += 1250;
        controller.update(
            {.at = at, .written = written, .delivered = delivered, .notSent = written - delivered});
    }
    auto found = controller.estimate();
    EXPECT_LT(found, 1'500'000);
    for (int tick = 0; tick < 1000; ++tick, at += 10ms) {
        controller.update({.at = at, .written = written, .delivered = written});
    }
    EXPECT_EQ(controller.estimate(), found);
}

// The first key frame is made before anything is known of the path, with a quarter second's buffer: a still
// screen's only picture stays sharp. Once the path carried a second without a queue, a tenth of a second's
// buffer bounds each key frame's hold on the link.
TEST(RateController, narrowsTheRateBufferOnceThePathIsKnown) {
    RateController controller;
    auto at = Clock::time_point{} + 1h;
    EXPECT_EQ(controller.rateBuffer(), controller.bitRate() / 4);
    std::uint64_t written = 0;
    for (int tick = 0; tick < 150; ++tick, at += 10ms) {
        written += 5000;
        controller.update({.at = at, .written = written, .delivered = written});
        if (tick < 50) {
            EXPECT_EQ(controller.rateBuffer(), controller.bitRate() / 4);
        }
    }
    EXPECT_EQ(controller.rateBuffer(), controller.bitRate() / 10);
}

// At the first congestion the path's buffer is full of what was sent beyond its rate: no frame is taken
// until it has drained at the path's whole rate, and then frames flow again at the lower bit rate.
TEST(RateController, pausesTheVideoWhileThePathDrainsAfterTheFirstCongestion) {
    RateController controller;
    auto at = Clock::time_point{} + 1h;
    // 4 Mbit/s offered into a 1 Mbit/s proxy with a 100 KB buffer, which took all it could.
    std::uint64_t written = 0, delivered = 0, buffered = 0;
    std::optional<Clock::time_point> congested;
    for (int tick = 0; tick < 300 && !congested; ++tick, at += 10ms) {
        written += 5000;
        std::uint64_t room = 100'000 - buffered;
        std::uint64_t taken = std::min<std::uint64_t>(written - delivered, buffered < 100'000 ? room : 1250);
        buffered = std::min<std::uint64_t>(100'000, buffered + taken);
        buffered -= std::min<std::uint64_t>(buffered, 1250);
        delivered += taken;
        LinkSample sample{
            .at = at, .written = written, .delivered = delivered, .notSent = written - delivered};
        controller.update(sample);
        if (controller.estimate() < 2'000'000) {
            congested = at;
        }
    }
    ASSERT_TRUE(congested);
    EXPECT_LT(controller.estimate(), 1'300'000);
    EXPECT_GT(controller.estimate(), 700'000);
    // What this host holds has left; the path's buffer has not.
    LinkSample drained{.at = at, .written = written, .delivered = written};
    EXPECT_FALSE(controller.mayTake(drained));
    drained.at = *congested + 1s;
    EXPECT_TRUE(controller.mayTake(drained));
}

// Below about 1 Mbit/s the picture gets smaller, a step at a time, and it gets its size back once the link
// has recovered for a while; a link that wavers around a threshold does not make it flap.
TEST(PictureScale, followsTheLinkInStepsWithoutFlapping) {
    struct Case {
        const char* name;
        std::function<double(double seconds)> bitsPerSecond;
        // The longer side of a 1920-pixel picture through the run, in order.
        std::vector<int> sides;
        // The side at 20 s.
        int sideAt20;
    };
    auto square = [](double low, double high, double period) {
        return [=](double t) { return std::fmod(t, period) < period / 2 ? low : high; };
    };
    const std::vector<Case> cases{
        {"8 Mbit/s", [](double) { return 8e6; }, {}, 1920},
        {"2 Mbit/s", [](double) { return 2e6; }, {}, 1920},
        {"0.9 Mbit/s", [](double) { return 0.9e6; }, {1280}, 1280},
        {"0.4 Mbit/s", [](double) { return 0.4e6; }, {1280, 960}, 960},
        {"dip to 0.7 Mbit/s from 10 to 20 s",
         [](double t) { return t >= 10 && t < 20 ? 0.7e6 : 8e6; },
         {1280, 1920},
         1280},
        // The estimate stays low for seconds after the link is back: both steps down, then back up.
        {"a drop to 0.3 Mbit/s for a second",
         [](double t) { return t >= 10 && t < 11 ? 0.3e6 : 4e6; },
         {1280, 960, 1280, 1920},
         960},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        auto outcome = run(SimulatedLink{.bitsPerSecond = each.bitsPerSecond}, 10, 30);
        std::vector<int> sides;
        int sideAt20 = 1920;
        for (auto [at, side] : outcome.sides) {
            sides.push_back(side);
            sideAt20 = at <= 20 ? side : sideAt20;
        }
        EXPECT_EQ(sides, each.sides);
        EXPECT_EQ(sideAt20, each.sideAt20);
    }
    // Below 0.9 Mbit/s half of each second, up to 2 Mbit/s the other half: a step down, and at most one
    // back over 30 s, not one each time the link changes.
    auto wavering = run(SimulatedLink{.bitsPerSecond = square(0.8e6, 2e6, 2)}, 10, 30);
    ASSERT_FALSE(wavering.sides.empty());
    EXPECT_EQ(wavering.sides.front().second, 1280);
    EXPECT_LE(wavering.sides.size(), 2u);
}

// Each step takes the picture to the next size below its own, so that a display no larger than the first
// step's size still gets smaller, and none goes below 960 pixels.
TEST(PictureScale, stepsBelowEachDisplaysOwnSize) {
    PictureScale scale;
    auto at = Clock::time_point{} + 1h;
    auto hold = [&](std::int64_t bitRate, std::chrono::milliseconds span) {
        bool changed = false;
        for (auto end = at + span; at < end; at += 10ms) {
            changed = scale.update(at, bitRate) || changed;
        }
        return changed;
    };
    EXPECT_FALSE(hold(700'000, 1900ms));
    EXPECT_EQ(scale.longSide(1920), 1920);
    EXPECT_TRUE(hold(700'000, 200ms));
    const std::vector<std::pair<int, int>> firstStep{
        {1920, 1280}, {1280, 960}, {1000, 960}, {960, 960}, {640, 640}};
    for (auto [full, side] : firstStep) {
        EXPECT_EQ(scale.longSide(full), side) << full;
    }
    EXPECT_TRUE(hold(300'000, 2100ms));
    const std::vector<std::pair<int, int>> secondStep{{1920, 960}, {1280, 960}, {960, 960}, {640, 640}};
    for (auto [full, side] : secondStep) {
        EXPECT_EQ(scale.longSide(full), side) << full;
    }
    // 1 Mbit/s over 5 s lifts the second step only; a fall from there below 0.5 Mbit/s takes both steps
    // down at once, and 2 Mbit/s over 5 s lifts both.
    EXPECT_TRUE(hold(1'000'000, 5100ms));
    EXPECT_EQ(scale.longSide(1920), 1280);
    EXPECT_TRUE(hold(300'000, 2100ms));
    EXPECT_EQ(scale.longSide(1920), 960);
    EXPECT_FALSE(hold(2'000'000, 4000ms));
    EXPECT_TRUE(hold(2'000'000, 1100ms));
    EXPECT_EQ(scale.longSide(1920), 1920);
}

}  // namespace
}  // namespace halvex
