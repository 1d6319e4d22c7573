// The clipboard and display cases through the desktop portals: its displays are those of its X server
// (here a private Xvfb), it has no clipboard of its own, and the fake portal casts no PipeWire stream.
#include <cstdlib>

#include "app/platform/linux/portal/PortalDesktop.h"
#include "app/platform/linux/x11/X11Desktop.h"
#include "desktop/DesktopCases.h"
#include "fakes/FakeClipboard.h"
#include "support/XvfbServer.h"
#include "wayland/PortalFake.h"

namespace halvex::test {

DesktopBackend& desktopBackend() {
    static XvfbServer xwayland(1280, 800);
    static PortalFake fake(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    static DesktopBackend backend{
        .desktop = std::make_shared<PortalDesktop>(
            PortalTokenStore{[] { return std::optional<std::string>(); }, [](const std::string&) {}},
            std::make_shared<X11Desktop>()),
        .screen = Rect{0, 0, 1280, 800},
        .application = std::make_shared<FakeClipboard>(),
        .client = nullptr,
        .paint = nullptr,
        .streams = false};
    return backend;
}

INSTANTIATE_TEST_SUITE_P(Portal, ClipboardTest, ::testing::ValuesIn(clipboardCases()),
                         desktopCaseName<ClipboardCase>);
INSTANTIATE_TEST_SUITE_P(Portal, DisplayTest, ::testing::ValuesIn(displayCases()),
                         desktopCaseName<DisplayCase>);

}  // namespace halvex::test
