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

    // Without its compositor a session is refused in the user's words; the bus's own reason goes to the
    // log only.
    EXPECT_EQ(session.viewOneFrame({}), 6) << session.viewerLog();
    EXPECT_NE(session.viewerLog().find("end: A área de trabalho não está acessível."), std::string::npos)
        << session.viewerLog();
    EXPECT_EQ(session.viewerLog().find("GDBus"), std::string::npos) << session.viewerLog();
    auto log = fileText(sessionFolder() / "home/.local/state/halvex-remote/halvex-remote.log");
    EXPECT_NE(log.find("O GNOME recusou GetCurrentState: GDBus.Error"), std::string::npos) << log;
    EXPECT_NE(log.find("motivo: A captura da tela foi interrompida. Confira as permissões de tela e tente "
                       "conectar de novo.\n"),
              std::string::npos)
        << log;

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
