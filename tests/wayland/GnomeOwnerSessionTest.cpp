// The whole system on a GNOME Wayland desktop: runs inside tests/wayland/gnome-session.sh with
// halvex-service, halvex-remote, halvex-viewer and dev-browser in its bin folder.
#include <gtest/gtest.h>

#include <string>

#include "WaylandOwnerSession.h"
#include "WaylandSessionFiles.h"
#include "support/WaitUntil.h"

namespace halvex::test {
namespace {

using namespace std::chrono_literals;

TEST(GnomeOwnerSessionTest, ViewerSeesTheScreenAndItsClickAndTextReachAWaylandClient) {
    ASSERT_FALSE(sessionFolder().empty()) << "run through gnome-session.sh";
    WaylandOwnerSession session;
    ASSERT_TRUE(session.waitUntilAvailable()) << session.hostLog();

    auto reference = referenceLuma(sessionFolder() / "reference.gray");
    // The viewer sends its input as soon as it learns the display's size, before the first frame: the
    // session's devices must be ready by then. The screen is still, so its first frame is all there is.
    ASSERT_EQ(session.viewOneFrame({"--click", "640,350", "--type", "Olá, GNOME á"}), 0)
        << session.viewerLog() << session.hostLog();
    EXPECT_NE(session.viewerLog().find("display: 1280x800\n"), std::string::npos) << session.viewerLog();
    EXPECT_GE(psnr(reference, session.savedFrameGrey()), 25.0);

    auto log = sessionFolder() / "wev.log";
    EXPECT_TRUE(waitUntil(
        [&] { return fileText(log).find("button: 272 (left), state: 1") != std::string::npos; }, 10s));
    // The built-in US layout of a bare compositor has no key and no dead key for á: it goes as its keysym,
    // which mutter 43 drops, told of once in the host's log.
    EXPECT_TRUE(waitUntil(
        [&] { return pressedKeysyms(fileText(log)).ends_with("O l comma space G N O M E space"); }, 10s))
        << pressedKeysyms(fileText(log));
    auto hostLog = fileText(sessionFolder() / "home/.local/state/halvex-remote/halvex-remote.log");
    std::string untyped = "Nenhuma tecla do teclado ativo digita o caractere U+00E1";
    auto told = hostLog.find(untyped);
    EXPECT_NE(told, std::string::npos) << hostLog;
    EXPECT_EQ(hostLog.find(untyped, told + 1), std::string::npos) << hostLog;
}

}  // namespace
}  // namespace halvex::test
