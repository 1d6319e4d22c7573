// An owner viewer asks for its own shape on a display that can switch modes: the host fits the display, says
// so in the `display` message, and gives the original mode back when the session ends.

#include <gtest/gtest.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <optional>
#include <regex>
#include <utility>

#include "E2eSystem.h"
#include "support/WaitUntil.h"

namespace halvex::test {
namespace {

using namespace std::chrono_literals;

// The size of the mode that the X server's (DISPLAY's) first active CRTC shows now.
std::optional<std::pair<int, int>> outputSize() {
    auto* c = xcb_connect(nullptr, nullptr);
    std::optional<std::pair<int, int>> size;
    if (!xcb_connection_has_error(c)) {
        auto root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        auto* resources =
            xcb_randr_get_screen_resources_reply(c, xcb_randr_get_screen_resources(c, root), nullptr);
        if (resources) {
            const auto* crtcs = xcb_randr_get_screen_resources_crtcs(resources);
            for (int i = 0; i < xcb_randr_get_screen_resources_crtcs_length(resources) && !size; ++i) {
                auto* info =
                    xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, crtcs[i], 0), nullptr);
                if (info && info->mode != XCB_NONE) {
                    size = std::pair{int(info->width), int(info->height)};
                }
                free(info);
            }
            free(resources);
        }
    }
    xcb_disconnect(c);
    return size;
}

TEST(E2eViewport, AViewportFitsTheDisplayAndTheModeComesBackAfterTheSession) {
    E2eSystem system(true);
    const auto original = outputSize();
    ASSERT_EQ(original, (std::pair{1920, 1080}));
    auto run = system.viewer({"--viewport", "1024x768"});
    ASSERT_EQ(run.status, 0) << run.output;
    std::smatch fitted;
    ASSERT_TRUE(
        std::regex_search(run.output, fitted, std::regex("display: ([0-9]+)x([0-9]+) fitted: true\n")))
        << run.output;
    // A 4:3 mode of the display, no longer its 16:9 one.
    EXPECT_EQ(std::stoi(fitted[1]) * 3, std::stoi(fitted[2]) * 4) << run.output;
    EXPECT_TRUE(waitUntil([&] { return outputSize() == original; }, 10s));
}

}  // namespace
}  // namespace halvex::test
