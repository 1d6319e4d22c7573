#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "app/platform/Displays.h"
#include "app/platform/Permissions.h"
#include "app/platform/PowerAssertions.h"
#include "app/platform/linux/x11/X11Desktop.h"
#include "support/XvfbServer.h"

namespace halvex {
namespace {

TEST(RandrDisplaysTest, ListsTheScreenOfAPrivateXServer) {
    test::XvfbServer xvfb(1280, 800);
    auto displays = X11Desktop().displays();
    boost::asio::io_context io;
    auto listed = boost::asio::co_spawn(io, displays->shareable(), boost::asio::use_future);
    io.run();
    auto list = listed.get();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].frame, (Rect{0, 0, 1280, 800}));
    EXPECT_EQ(displays->mainDisplayID(), list[0].displayID);

    auto permissions = X11Desktop().permissions();
    EXPECT_TRUE(permissions->screenCaptureAllowed());
    EXPECT_TRUE(permissions->postEventsAllowed());
}

TEST(RandrDisplaysTest, WithoutAnXServerNothingIsAllowed) {
    setenv("DISPLAY", ":9876", 1);
    auto permissions = X11Desktop().permissions();
    EXPECT_FALSE(permissions->screenCaptureAllowed());
    EXPECT_FALSE(permissions->accessibilityTrusted(false));
    EXPECT_EQ(X11Desktop().displays()->mainDisplayID(), 0u);
    unsetenv("DISPLAY");
}

TEST(DbusPowerAssertionsTest, WithoutABusThereIsNoAssertionAndNoError) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/halvex-system-bus", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/halvex-session-bus", 1);
    auto assertions = PowerAssertions::make();
    EXPECT_EQ(
        assertions->create(PowerAssertions::Kind::preventUserIdleSystemSleep, "Halvex Remote disponível"),
        0u);
    EXPECT_EQ(assertions->create(PowerAssertions::Kind::preventUserIdleDisplaySleep, "teste"), 0u);
    assertions->release(0);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace halvex
