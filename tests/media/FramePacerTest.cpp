#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app/platform/linux/video/FramePacer.h"

namespace halvex {
namespace {

using Clock = FramePacer::Clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr nanoseconds interval{1000000000 / 30};

struct Frame {
    Clock::time_point at;
    // From the first change this frame shows to the frame.
    Clock::duration wait;
};

// A display stream on a simulated clock: a change is taken as soon as the pacer allows, and a frame
// shows every change since the previous one.
std::vector<Frame> pace(const std::vector<Clock::duration>& changes) {
    FramePacer pacer(interval);
    std::vector<Frame> frames;
    std::size_t next = 0;
    while (next < changes.size()) {
        Clock::time_point first{changes[next]};
        auto at = std::max(first, pacer.due());
        while (next < changes.size() && Clock::time_point{changes[next]} <= at) {
            ++next;
        }
        pacer.take(at);
        frames.push_back({at, at - first});
    }
    return frames;
}

// A source changing every `period` for ten seconds, each change `jitter(k)` off its place.
std::vector<Clock::duration> source(nanoseconds period, nanoseconds (*jitter)(int) = nullptr) {
    std::vector<Clock::duration> changes;
    for (int k = 0; period * k < std::chrono::seconds(10); ++k) {
        changes.push_back(period * k + (jitter ? jitter(k) : nanoseconds(0)) + std::chrono::seconds(1));
    }
    return changes;
}

nanoseconds alternating(int k) {
    return milliseconds(k % 2 ? 4 : -4);
}

// Five changes within 8 ms, twice a second.
std::vector<Clock::duration> bursts() {
    std::vector<Clock::duration> changes;
    for (int burst = 0; burst < 20; ++burst) {
        for (int k = 0; k < 5; ++k) {
            changes.push_back(milliseconds(1000 + burst * 500 + k * 2));
        }
    }
    return changes;
}

TEST(FramePacer, HoldsTheAverageRateWithoutDelayingSourcesAtOrBelowIt) {
    struct Case {
        const char* name;
        std::vector<Clock::duration> changes;
        // The longest a change waits for its frame; none means every change has its own frame at once.
        nanoseconds longestWait;
    };
    const std::vector<Case> cases{
        {"still screen", {std::chrono::seconds(1)}, nanoseconds(0)},
        {"1 Hz", source(std::chrono::seconds(1)), nanoseconds(0)},
        {"24 Hz", source(nanoseconds(1000000000 / 24)), nanoseconds(0)},
        {"30 Hz", source(interval), nanoseconds(0)},
        {"30 Hz, 4 ms off each side", source(interval, alternating), nanoseconds(0)},
        {"60 Hz", source(nanoseconds(1000000000 / 60)), milliseconds(17)},
        {"bursts of 5 changes in 8 ms", bursts(), interval},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto frames = pace(test.changes);
        Clock::duration longest{0};
        for (const auto& frame : frames) {
            longest = std::max(longest, frame.wait);
        }
        EXPECT_LE(longest, test.longestWait);
        if (test.longestWait == nanoseconds(0)) {
            EXPECT_EQ(frames.size(), test.changes.size());
        }
        // The rate over the whole run, and in any one second the rate plus the bucket's reserve.
        auto span = frames.back().at - frames.front().at;
        EXPECT_LE(interval * (std::ssize(frames) - 2), span + milliseconds(1));
        for (std::size_t first = 0; first < frames.size(); ++first) {
            auto end = frames[first].at + std::chrono::seconds(1);
            auto within = std::count_if(frames.begin() + first, frames.end(),
                                        [&](const Frame& frame) { return frame.at < end; });
            EXPECT_LE(within, 32) << "from frame " << first;
        }
    }
}

TEST(FramePacer, SpacesAFasterSourceEvenlyAtTheRate) {
    for (auto period :
         {nanoseconds(1000000000 / 60), nanoseconds(1000000000 / 50), nanoseconds(1000000000 / 144)}) {
        SCOPED_TRACE(period.count());
        auto frames = pace(source(period));
        // Once the reserve is spent, each gap is the interval, give or take one period of the source.
        for (std::size_t i = 8; i < frames.size(); ++i) {
            auto gap = frames[i].at - frames[i - 1].at;
            EXPECT_GE(gap, interval - milliseconds(1)) << i;
            EXPECT_LE(gap, interval + period) << i;
        }
    }
}

TEST(FramePacer, AChangeAfterAQuietMomentGoesAtOnceEvenRightAfterAFrame) {
    FramePacer pacer(interval);
    Clock::time_point start{std::chrono::seconds(5)};
    EXPECT_LE(pacer.due(), start);
    pacer.take(start);
    EXPECT_LE(pacer.due(), start + milliseconds(1));
    pacer.take(start + milliseconds(1));
    // The reserve is spent: the next frame waits until the bucket holds one again.
    EXPECT_EQ(pacer.due(), start + interval);
    pacer.take(start + interval);
    EXPECT_EQ(pacer.due(), start + 2 * interval);
    // Quiet for a while: the reserve fills again, but no further.
    auto later = start + std::chrono::seconds(2);
    EXPECT_LE(pacer.due(), later);
    pacer.take(later);
    pacer.take(later);
    EXPECT_EQ(pacer.due(), later + interval);
}

}  // namespace
}  // namespace halvex
