// Typing on a GNOME desktop whose layout is Brazilian: runs inside tests/wayland/gnome-session.sh
// --layout br with halvex-service, halvex-remote, halvex-viewer and dev-browser in its bin folder.
#include <gtest/gtest.h>

#include <string>

#include "WaylandOwnerSession.h"
#include "WaylandSessionFiles.h"

namespace halvex::test {
namespace {

TEST(GnomeBrazilianLayoutTest, TextTheViewerTypesReachesAWaylandClientOnTheLayoutsOwnKeys) {
    ASSERT_FALSE(sessionFolder().empty()) << "run through gnome-session.sh --layout br";
    WaylandOwnerSession session;
    ASSERT_TRUE(session.waitUntilAvailable()) << session.hostLog();

    ASSERT_EQ(session.viewOneFrame({"--type", "Ação"}), 0) << session.viewerLog() << session.hostLog();
    // ç has a key of its own, ã is the tilde's dead key before a, which the client composes.
    auto log = sessionFolder() / "wev.log";
    EXPECT_TRUE(waitFor([&] { return pressedKeysyms(fileText(log)).ends_with("A ccedilla dead_tilde a o"); }))
        << pressedKeysyms(fileText(log));
    EXPECT_EQ(composedText(pressedKeysyms(fileText(log))), "Ação");
}

}  // namespace
}  // namespace halvex::test
