// A session on a link well below 1 Mbit/s: the host's picture gets smaller through the capture's
// reconfiguration, the viewer is told the new size and keeps decoding, and its input still lands where it
// points on the X screen.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "E2eSystem.h"
#include "support/AudioSignals.h"

namespace halvex::test {
namespace {

using namespace std::chrono_literals;

std::vector<std::pair<int, int>> displaySizes(const std::string& output) {
    static const std::regex line("display: ([0-9]+)x([0-9]+)\n");
    std::vector<std::pair<int, int>> sizes;
    for (auto match = std::sregex_iterator(output.begin(), output.end(), line);
         match != std::sregex_iterator(); ++match) {
        sizes.emplace_back(std::stoi((*match)[1]), std::stoi((*match)[2]));
    }
    return sizes;
}

TEST(E2eLinkScale, ASlowLinkGetsASmallerPictureAndInputStillLandsWhereItPoints) {
    // The host's relay connection crosses 0.6 Mbit/s with 20 ms each way.
    E2eSystem system(false, {}, 1280, 800,
                     {{"GET /halvex-remote/v1/session/", {.bitsPerSecond = 600'000, .delay = 20ms}}});
    // A moving picture over the whole screen: the video needs more than the link takes.
    system.startClient({"ffplay", "-loglevel", "error", "-an", "-noborder", "-left", "0", "-top", "0", "-f",
                        "lavfi", "testsrc2=size=1280x800:rate=30"});
    auto run = system.viewer(
        {"--click", "720,450", "--after-resize", "3", "--frame-times", "--timeout", "90"}, 120s);
    ASSERT_EQ(run.status, 0) << run.output;
    auto sizes = displaySizes(run.output);
    ASSERT_GE(sizes.size(), 2u) << run.output;
    EXPECT_EQ(sizes.front(), (std::pair{1280, 800}));
    EXPECT_EQ(sizes[1], (std::pair{960, 600})) << run.output;
    // Frames keep coming at the new size.
    auto resized = run.output.find("display: 960x600\n");
    std::size_t after = 0;
    for (auto at = run.output.find("frame-time: ", resized); at != std::string::npos;
         at = run.output.find("frame-time: ", at + 1)) {
        ++after;
    }
    EXPECT_GE(after, 3u) << run.output;
    // The click at (720, 450) of the 960x600 picture is the screen's (960, 600), where the first click, at
    // the same pixels of the full picture, was (720, 450).
    auto location = commandOutput("xdotool getmouselocation");
    std::smatch at;
    ASSERT_TRUE(std::regex_search(location, at, std::regex("x:([0-9]+) y:([0-9]+)"))) << location;
    EXPECT_NEAR(std::stoi(at[1]), 960, 1) << location;
    EXPECT_NEAR(std::stoi(at[2]), 600, 1) << location;
}

}  // namespace
}  // namespace halvex::test
