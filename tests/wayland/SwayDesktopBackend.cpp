// The clipboard and display cases on sway: another data-control client of its clipboard, and a client
// window painting over the output.
#include "app/platform/linux/wlroots/WlrClipboard.h"
#include "app/platform/linux/wlroots/WlrootsDesktop.h"
#include "desktop/DesktopCases.h"
#include "fakes/FakeClipboard.h"

namespace halvex::test {

DesktopBackend& desktopBackend() {
    static DesktopBackend backend{.desktop = std::make_shared<WlrootsDesktop>(),
                                  .screen = Rect{0, 0, 1280, 800},
                                  .application = std::make_shared<FakeClipboard>(),
                                  .client = std::make_shared<WlrClipboard>(),
                                  .paint = [] {
                                      return std::make_unique<ChildProcess>(
                                          std::vector<std::string>{"weston-terminal", "--fullscreen"});
                                  }};
    return backend;
}

INSTANTIATE_TEST_SUITE_P(Sway, ClipboardTest, ::testing::ValuesIn(clipboardCases()),
                         desktopCaseName<ClipboardCase>);
INSTANTIATE_TEST_SUITE_P(Sway, DisplayTest, ::testing::ValuesIn(displayCases()),
                         desktopCaseName<DisplayCase>);

}  // namespace halvex::test
