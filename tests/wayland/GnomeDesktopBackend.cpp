// The clipboard and display cases on GNOME: a second remote-desktop session as another client of mutter's
// clipboard, and a client window painting over the virtual monitor.
#include <gio/gio.h>

#include "app/platform/linux/gnome/GnomeDesktop.h"
#include "app/platform/linux/gnome/MutterRemoteDesktop.h"
#include "app/platform/linux/gnome/MutterSessions.h"
#include "desktop/DesktopCases.h"
#include "fakes/FakeClipboard.h"

namespace halvex::test {

namespace {

// Mutter's clipboard signals come through this thread's main context.
void dispatch() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

class SessionClipboard final : public Clipboard {
  public:
    std::optional<std::string> string() override {
        return readWhile(dispatch, [this] { return session_.readText(); });
    }
    bool setString(std::string_view text) override { return session_.offerText(std::string(text)); }

  private:
    MutterRemoteDesktop session_{"Meta-0", Rect{0, 0, 1280, 800}};
};

}  // namespace

DesktopBackend& desktopBackend() {
    static auto desktop = std::make_shared<GnomeDesktop>();
    // The desktop's clipboard goes through its session while one runs.
    static auto session = desktop->sessions().current();
    static DesktopBackend backend{.desktop = desktop,
                                  .screen = Rect{0, 0, 1280, 800},
                                  .application = std::make_shared<FakeClipboard>(),
                                  .client = std::make_shared<SessionClipboard>(),
                                  .dispatch = dispatch,
                                  .paint = [] {
                                      return std::make_unique<ChildProcess>(
                                          std::vector<std::string>{"weston-terminal", "--fullscreen"});
                                  }};
    return backend;
}

INSTANTIATE_TEST_SUITE_P(Gnome, ClipboardTest, ::testing::ValuesIn(clipboardCases()),
                         desktopCaseName<ClipboardCase>);
INSTANTIATE_TEST_SUITE_P(Gnome, DisplayTest, ::testing::ValuesIn(displayCases()),
                         desktopCaseName<DisplayCase>);

}  // namespace halvex::test
