// The whole system on a wlroots desktop: runs inside tests/wayland/sway-session.sh with halvex-service,
// halvex-remote, halvex-viewer and dev-browser in its bin folder.
#include <gtest/gtest.h>

#include <string>

#include "SwayReference.h"
#include "WaylandOwnerSession.h"
#include "WaylandSessionFiles.h"
#include "WevObserver.h"
#include "app/platform/linux/wlroots/WlrootsDesktop.h"
#include "support/WaitUntil.h"

namespace halvex::test {
namespace {

using namespace std::chrono_literals;

TEST(SwayOwnerSessionTest, ViewerSeesTheScreenAndItsClickAndTextReachAWaylandClient) {
    ASSERT_FALSE(sessionFolder().empty()) << "run through sway-session.sh";
    // A seat with a mouse, as a desktop has: the headless seat has no devices, and a client binds a pointer
    // only once the seat has one, so the first click of the host's new pointer could come before wev bound
    // it.
    auto mouse = WlrootsDesktop().input();
    ASSERT_TRUE(WevObserver().findWindow(*mouse.virtualInput, Point{640, 400}));
    WaylandOwnerSession session;
    ASSERT_TRUE(session.waitUntilAvailable()) << session.hostLog();

    auto reference = swayReferenceLuma(sessionFolder() / "reference.gray");
    // The screen is still, so its first frame is all there is.
    ASSERT_EQ(session.viewOneFrame({"--click", "640,350", "--type", "Olá, sway"}), 0)
        << session.viewerLog() << session.hostLog();
    EXPECT_NE(session.viewerLog().find("display: 1280x800\n"), std::string::npos) << session.viewerLog();
    EXPECT_GE(psnr(reference, session.savedFrameGrey()), 25.0);

    auto log = sessionFolder() / "wev.log";
    EXPECT_TRUE(waitUntil(
        [&] { return fileText(log).find("button: 272 (left), state: 1") != std::string::npos; }, 10s));
    // á has no key on the US layout: it comes on a key of a keymap made for it.
    EXPECT_TRUE(waitUntil(
        [&] { return pressedKeysyms(fileText(log)).ends_with("O l aacute comma space s w a y"); }, 10s))
        << pressedKeysyms(fileText(log));
}

}  // namespace
}  // namespace halvex::test
