// The compositor of a GNOME session dying under a running session and coming back: runs inside
// tests/wayland/gnome-session.sh, alone, since it kills that session's mutter.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <string>

#include "WaylandOwnerSession.h"
#include "WaylandSessionFiles.h"

namespace halvex::test {
namespace {

using namespace std::chrono_literals;

TEST(GnomeDesktopLossTest, TheSessionEndsWhenMutterDiesAndTheHostIsServedAgainWhenItReturns) {
    ASSERT_FALSE(sessionFolder().empty()) << "run through gnome-session.sh";
    WaylandOwnerSession session;
    ASSERT_TRUE(session.waitUntilAvailable()) << session.hostLog();

    auto viewer = session.startViewer({"--frames", "1000000", "--timeout", "120"});
    ASSERT_TRUE(
        waitFor([&] { return session.viewerLog().find("display: 1280x800") != std::string::npos; }, 60s))
        << session.viewerLog() << session.hostLog();

    pid_t mutter = std::stoi(fileText(sessionFolder() / "mutter.pid"));
    ASSERT_EQ(::kill(mutter, SIGKILL), 0);
    EXPECT_EQ(viewer->wait(15s), 6) << session.viewerLog() << session.hostLog();
    EXPECT_NE(session.viewerLog().find("end: A captura da tela foi interrompida.\n"), std::string::npos)
        << session.viewerLog();

    ChildProcess again({"mutter", "--headless", "--virtual-monitor", "1280x800", "--wayland", "--no-x11",
                        "--wayland-display", std::getenv("WAYLAND_DISPLAY")});
    ASSERT_TRUE(waitFor(
        [] {
            return std::system(
                       "gdbus introspect --session -d org.gnome.Mutter.ScreenCast "
                       "-o /org/gnome/Mutter/ScreenCast >/dev/null 2>&1") == 0;
        },
        20s));
    EXPECT_EQ(session.viewOneFrame({}), 0) << session.viewerLog() << session.hostLog();
    EXPECT_NE(session.viewerLog().find("display: 1280x800\n"), std::string::npos) << session.viewerLog();
}

}  // namespace
}  // namespace halvex::test
