/*
 * Runs the display mode code and the fitter against a real X server nested in a window, then
 * against a display where no server answers. The first test reads the display's state, switches it
 * by aspect, restores it, and repeats this with a mode chosen in between. The fitter and the test
 * share one modes object, so the test sees each switch through the same interface.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>

#include "app/display/DisplayFit.h"
#include "app/platform/DisplayWake.h"
#include "app/platform/Displays.h"
#include "app/platform/linux/x11/X11Desktop.h"
#include "support/ChildProcess.h"
#include "support/NestedXServer.h"

namespace halvex::test {
namespace {

// Runs the listing coroutine to its end on a private context, so the future is ready when it is
// read. Returns 0 unless exactly one display is listed, which callers treat as a failure.
std::uint32_t onlyDisplay() {
    boost::asio::io_context io;
    auto listed = boost::asio::co_spawn(io, X11Desktop().displays()->shareable(), boost::asio::use_future);
    io.run();
    auto list = listed.get();
    return list.size() == 1 ? list[0].displayID : 0;
}

TEST(RandrDisplayModesTest, SwitchesTheRealDisplayAndRestoresIt) {
    if (!ChildProcess::available("Xephyr")) {
        GTEST_SKIP() << "Xephyr (xserver-xephyr) is not installed";
    }
    NestedXServer server;
    ASSERT_TRUE(server.started());
    auto id = onlyDisplay();
    ASSERT_NE(id, 0u);
    auto modes = X11Desktop().displayModes();
    EXPECT_TRUE(modes->isOnline(id));
    EXPECT_FALSE(modes->isInMirrorSet(id));
    EXPECT_EQ(modes->rotation(id), 0);
    EXPECT_EQ(modes->bounds(id), (Rect{0, 0, 1920, 1080}));
    auto original = modes->currentMode(id);
    ASSERT_TRUE(original);
    EXPECT_EQ(original->width, 1920);
    EXPECT_EQ(original->pixelHeight, 1080u);
    auto list = modes->allModes(id);
    EXPECT_GE(list.size(), 5u);
    for (const auto& mode : list) {
        EXPECT_TRUE(mode.usableForDesktop);
        // On X a mode's size is already in pixels, so no scale factor separates the two.
        EXPECT_EQ(mode.pixelWidth, std::uint32_t(mode.width));
    }

    DisplayFit fit(id, modes);
    EXPECT_EQ(fit.apply(1.333), true);
    // 1400 × 1050 is the largest 4:3 mode this server offers within 1920 × 1080.
    EXPECT_EQ(modes->bounds(id), (Rect{0, 0, 1400, 1050}));
    // The identifier has to survive a mode switch, since the fitter keeps using the one it was
    // given.
    EXPECT_EQ(onlyDisplay(), id);
    fit.restore();
    EXPECT_EQ(modes->bounds(id), (Rect{0, 0, 1920, 1080}));
    EXPECT_TRUE(DisplayFit::sameMode(*modes->currentMode(id), *original));

    // A mode the user picked meanwhile stays.
    EXPECT_EQ(fit.apply(1.333), true);
    // 1280 × 1024 is 5:4, so it cannot be mistaken for the mode the fitter set.
    auto users = std::find_if(list.begin(), list.end(),
                              [](const auto& m) { return m.width == 1280 && m.height == 1024; });
    ASSERT_NE(users, list.end());
    ASSERT_TRUE(modes->setMode(id, *users));
    fit.restore();
    EXPECT_EQ(modes->bounds(id), (Rect{0, 0, 1280, 1024}));

    EXPECT_EQ(DisplayWake::make()->declareUserActivity(), 0);
}

TEST(RandrDisplayModesTest, WithoutAnXServerNothingIsKnown) {
    // Has to be set before the desktop is made, so that its connection goes to a display number
    // where no server is expected. Each query then gives its empty answer instead of failing hard.
    setenv("DISPLAY", ":9876", 1);
    auto modes = X11Desktop().displayModes();
    EXPECT_FALSE(modes->currentMode(1));
    EXPECT_TRUE(modes->allModes(1).empty());
    EXPECT_FALSE(modes->setMode(1, DisplayMode{}));
    EXPECT_FALSE(modes->isOnline(1));
    EXPECT_FALSE(modes->isInMirrorSet(1));
    EXPECT_EQ(modes->bounds(1), Rect{});
    EXPECT_NE(DisplayWake::make()->declareUserActivity(), 0);
    unsetenv("DISPLAY");
}

}  // namespace
}  // namespace halvex::test
