/*
 * Tells whether the session's compositor can be used and builds the capture and input services for
 * it. The yes-or-no questions each open a short-lived connection and look at the protocols it
 * offers. The input services instead share one lasting connection and one virtual keyboard.
 */
#include <memory>

#include "app/base/RemoteError.h"
#include "app/platform/linux/wayland/NoFrontmostApplication.h"
#include "app/platform/linux/wlroots/WlrConnection.h"
#include "app/platform/linux/wlroots/WlrDisplayStream.h"
#include "app/platform/linux/wlroots/WlrKeyboardLayoutSource.h"
#include "app/platform/linux/wlroots/WlrServices.h"
#include "app/platform/linux/wlroots/WlrVirtualInput.h"

namespace halvex {

namespace {

// Reachability, as on X: the compositor answers and offers the protocols used.
class WlrPermissions final : public Permissions {
  public:
    bool screenCaptureAllowed() override {
        return offers([](const WlrConnection& c) { return c.screencopy() && c.shm(); });
    }
    // There is no prompt to show, so requesting gives the same answer as asking.
    bool requestScreenCapture() override { return screenCaptureAllowed(); }
    bool accessibilityTrusted(bool) override { return postEventsAllowed(); }
    bool postEventsAllowed() override {
        return offers([](const WlrConnection& c) { return c.pointers() && c.keyboards() && c.seat(); });
    }

  private:
    // A compositor that cannot be reached counts as offering nothing. The connection closes on
    // return, so each question sees the current state.
    template <typename Test>
    static bool offers(Test test) {
        try {
            WlrConnection connection;
            return test(connection);
        } catch (const RemoteError&) {
            return false;
        }
    }
};

}  // namespace

// An unset or empty WAYLAND_DISPLAY ends the test before any connection is tried. Shared memory
// and the seat are not looked at here, so true does not promise that WlrPermissions allows
// everything.
bool wlrootsDesktop() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (!display || !*display) {
        return false;
    }
    try {
        WlrConnection connection;
        return connection.screencopy() && connection.pointers() && connection.keyboards();
    } catch (const RemoteError&) {
        return false;
    }
}

std::shared_ptr<Permissions> makeWlrPermissions() {
    return std::make_shared<WlrPermissions>();
}

std::unique_ptr<DisplayStream> makeWlrDisplayStream(const ShareableDisplay& display,
                                                    const DisplayStreamConfiguration& configuration) {
    return std::make_unique<WlrDisplayStream>(display, configuration);
}

// The layout source gets the very keyboard that types, so the layout it reports is the one in use.
// Errors from connecting go to the caller.
InputServices makeWlrInputServices() {
    auto connection = std::make_shared<WlrConnection>();
    auto keyboard = std::make_shared<WlrVirtualKeyboard>(connection);
    return InputServices{std::make_shared<WlrVirtualInput>(connection, keyboard),
                         std::make_shared<WlrKeyboardLayoutSource>(keyboard),
                         std::make_shared<NoFrontmostApplication>()};
}

}  // namespace halvex
