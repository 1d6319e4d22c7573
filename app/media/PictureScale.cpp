#include "app/media/PictureScale.h"

#include <algorithm>
#include <array>
#include <limits>

namespace halvex {

namespace {

using namespace std::chrono_literals;

struct Step {
    // Entered once the bit rate has averaged below `below` over the down hold, left once it averaged above
    // `above` over the up hold.
    std::int64_t below;
    std::int64_t above;
};

constexpr std::array<Step, 3> steps{{{0, 0}, {900'000, 1'500'000}, {500'000, 800'000}}};
constexpr std::array<int, 2> sides{1280, 960};
constexpr int lastStep = int(steps.size()) - 1;
constexpr auto downHold = 2s;
constexpr auto upHold = 5s;

}  // namespace

bool PictureScale::update(Clock::time_point at, std::int64_t bitRate) {
    readings_.emplace_back(at, bitRate);
    while (at - readings_.front().first > upHold) {
        readings_.pop_front();
    }
    // As many steps at once as the rate asks for: a step that leaves the picture as it is (a display
    // already at 960) must not hold back the next.
    int next = step_;
    auto down = mean(at, downHold);
    while (next < lastStep && down < double(steps[next + 1].below)) {
        ++next;
    }
    if (next == step_) {
        auto up = mean(at, upHold);
        while (next > 0 && up > double(steps[next].above)) {
            --next;
        }
    }
    if (next == step_) {
        return false;
    }
    step_ = next;
    // A further change waits its own hold from here.
    readings_.clear();
    return true;
}

double PictureScale::mean(Clock::time_point at, Clock::duration hold) const {
    // Readings come at the capture's pace; too short a history says nothing yet.
    if (readings_.empty() || at - readings_.front().first < hold) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    double sum = 0;
    int count = 0;
    for (auto [when, bitRate] : readings_) {
        if (at - when <= hold) {
            sum += double(bitRate);
            ++count;
        }
    }
    return sum / count;
}

int PictureScale::longSide(int full) const {
    int side = full;
    for (int step = 0; step < step_; ++step) {
        auto smaller = std::find_if(sides.begin(), sides.end(), [side](int each) { return each < side; });
        if (smaller == sides.end()) {
            break;
        }
        side = *smaller;
    }
    return side;
}

}  // namespace halvex
