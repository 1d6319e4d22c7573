// The compositor of a GNOME session missing when the host starts, dying under a running session and coming
// back: runs inside tests/wayland/gnome-session.sh, alone, since it kills that session's mutter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "CompositorLoss.h"
#include "WaylandSessionFiles.h"

namespace halvex::test {
namespace {

TEST(GnomeDesktopLossTest, TheHostFollowsMutterComingGoingAndComingBack) {
    ASSERT_FALSE(sessionFolder().empty()) << "run through gnome-session.sh";
    Compositor mutter{std::stoi(fileText(sessionFolder() / "mutter.pid")),
                      [] {
                          return std::make_unique<ChildProcess>(std::vector<std::string>{
                              "mutter", "--headless", "--virtual-monitor", "1280x800", "--wayland",
                              "--no-x11", "--wayland-display", std::getenv("WAYLAND_DISPLAY")});
                      },
                      [] {
                          return std::system(
                                     "gdbus introspect --session -d org.gnome.Mutter.ScreenCast "
                                     "-o /org/gnome/Mutter/ScreenCast >/dev/null 2>&1") == 0;
                      },
                      {"A captura da tela foi interrompida."}};
    expectTheHostFollows(mutter);
}

}  // namespace
}  // namespace halvex::test
