#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>

#include "E2eSystem.h"
#include "app/account/HalvexAccount.h"
#include "app/ui/Runtime.h"
#include "support/AudioSignals.h"
#include "tools/viewer/TabletService.h"
#include "tools/viewer/window/CallbackServer.h"
#include "tools/viewer/window/SessionWindow.h"
#include "tools/viewer/window/ViewerWindow.h"

namespace halvex::test {

// The whole system (E2eSystem: service and headless host on their own X server, with a terminal whose typing
// goes to `typed`) and the viewer's main window in this process on a second Xvfb of the host's size, not
// signed in yet. Failures to start are std::runtime_error.
class WindowSystem {
  public:
    struct Launch {
        // Connect to the host once signed in, and in full screen (1:1 on this screen of the host's size).
        bool connect = false;
        bool fullScreen = false;
        // The host on a 1920×1080 Xephyr that can switch modes (E2eSystem's nested screen).
        bool nestedScreen = false;
        // Each file the host offers asks where to save it, instead of going to `inbox`.
        bool askWhereToSave = false;
    };
    explicit WindowSystem(Launch launch);
    ~WindowSystem();

    // The browser sign-in through dev-browser and the window's callback socket.
    void signIn();
    // Waits for a session window with a picture; it becomes `window`.
    bool sessionShown(std::chrono::milliseconds limit = std::chrono::seconds(30));

    E2eSystem system;
    std::string hostDisplay;
    std::filesystem::path typed;
    std::filesystem::path inbox;
    std::unique_ptr<XvfbServer> viewerX;
    std::unique_ptr<QApplication> application;
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<viewer::CallbackServer> callbacks;
    std::shared_ptr<HalvexAccount> account;
    std::unique_ptr<viewer::TabletService> service;
    std::unique_ptr<viewer::ViewerWindow> main;
    viewer::SessionWindow* window = nullptr;
};

// Keeps the window's event loop running while the condition is polled.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& condition);
// Runs xdotool on `display` to its end while the window keeps handling events; whether it succeeded.
bool xdotool(const std::string& display, std::vector<std::string> arguments);

}  // namespace halvex::test
