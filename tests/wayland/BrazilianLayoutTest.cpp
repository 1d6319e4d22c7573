// Typing on a Wayland desktop whose layout is Brazilian: runs inside tests/wayland/gnome-session.sh or
// sway-session.sh with --layout br and halvex-service, halvex-remote, halvex-viewer and dev-browser in its
// bin folder.
#include <gtest/gtest.h>

#include <string>

#include "WaylandOwnerSession.h"
#include "WaylandSessionFiles.h"
#include "support/WaitUntil.h"

namespace halvex::test {
namespace {

using namespace std::chrono_literals;

TEST(BrazilianLayoutTest, TextTheViewerTypesReachesAWaylandClientAsThoseCharacters) {
    ASSERT_FALSE(sessionFolder().empty()) << "run through a session script with --layout br";
    WaylandOwnerSession session;
    ASSERT_TRUE(session.waitUntilAvailable()) << session.hostLog();

    ASSERT_EQ(session.viewOneFrame({"--type", "Ação"}), 0) << session.viewerLog() << session.hostLog();
    // ç has a key of its own; ã is the tilde's dead key before a, which the client composes, or (wlroots)
    // a key of a keymap made for it.
    auto log = sessionFolder() / "wev.log";
    EXPECT_TRUE(waitUntil([&] { return composedText(pressedKeysyms(fileText(log))).ends_with("Ação"); }, 10s))
        << pressedKeysyms(fileText(log));
}

}  // namespace
}  // namespace halvex::test
