/*
 * Builds and tears down the system a viewer test runs in: a host terminal that writes its input to
 * a file, a second X server, and the viewer's application, account and main window in this
 * process. The constructor prepares folders and environment before creating the QApplication, then
 * the runtime and what depends on it. Tests next call signIn, then sessionShown, which fills in
 * the window they drive. Waiting goes through within, which keeps Qt's events moving on the
 * calling thread.
 */
#include "WindowSystem.h"

#include <boost/asio/co_spawn.hpp>

#include <cstdlib>
#include <stdexcept>

#include "app/account/HalvexKeychain.h"
#include "app/platform/SystemSecretStore.h"
#include "app/platform/linux/DesktopBrowser.h"
#include "support/WaitUntil.h"

namespace halvex::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

viewer::SessionWindow* sessionWindow() {
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (auto* window = dynamic_cast<viewer::SessionWindow*>(widget); window && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}

}  // namespace

// The condition is tested after each round of events and once more past the deadline, so even a
// zero limit tests it once.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (condition()) {
            return true;
        }
    }
    return condition();
}

bool xdotool(const std::string& display, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    ChildProcess command(arguments, {"DISPLAY=" + display});
    std::optional<int> status;
    // Polling with a zero wait lets the window handle the input while xdotool still runs. With no
    // exit in 10 s the status stays empty, which compares unequal to 0 and gives false.
    within(10s, [&] { return (status = command.wait(0ms)).has_value(); });
    return status == 0;
}

WindowSystem::WindowSystem(Launch launch)
    : system(launch.nestedScreen), hostDisplay(std::getenv("DISPLAY")), typed(system.root / "typed.txt") {
    system.startClient({"xterm", "-geometry", "80x20+40+40", "-e", "sh", "-c",
                        "printf 'Halvex Viewer: janela de teste\\n'; exec cat >> " + typed.string()});
    // The shell creates the file when it opens it for cat, so its existence shows that the
    // terminal is up.
    if (!waitUntil([&] { return fs::exists(typed); }, 10s)) {
        throw std::runtime_error("the host's terminal did not start");
    }
    viewerX = std::make_unique<XvfbServer>(1280, 800);
    // The window's own folders, and the callback's way back: dev-browser hands the address to the
    // `halvex-remote` it finds on PATH, here the viewer under that name.
    auto home = system.root / "viewer";
    for (const auto* folder : {"bin", "runtime", "data", "Downloads"}) {
        fs::create_directories(home / folder);
    }
    fs::permissions(home / "runtime", fs::perms::owner_all);
    fs::create_symlink(HALVEX_VIEWER_PROGRAM, home / "bin/halvex-remote");
    setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus").string()).c_str(), 1);
    // Put in front, so this bin folder is searched before those of earlier instances in the same
    // process.
    setenv("PATH", ((home / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    inbox = home / "Downloads";

    // QApplication keeps references to argc and argv, so they must outlive it.
    static int argc = 1;
    static char name[] = "halvex-viewer-window";
    static char* argv[] = {name, nullptr};
    application = std::make_unique<QApplication>(argc, argv);
    runtime = std::make_unique<Runtime>();
    auto executors = runtime->executors();
    auto browser = std::make_shared<DesktopBrowser>(std::string(HALVEX_DEV_BROWSER));
    callbacks = std::make_unique<viewer::CallbackServer>(
        [browser](std::string address) { browser->deliver(std::move(address)); });
    account = HalvexAccount::create(executors, HalvexService(executors.io, system.service.url()),
                                    HalvexKeychain(systemSecretStore(), "com.halvexremote.viewer"), browser);
    service = std::make_unique<viewer::TabletService>(executors.io, system.service.url());
    viewer::WindowOptions options;
    options.connect = launch.connect;
    options.fullScreen = launch.fullScreen;
    if (!launch.askWhereToSave) {
        options.inbox = inbox;
    }
    main = std::make_unique<viewer::ViewerWindow>(executors, account, *service, options);
    main->show();
}

// The window goes first because it uses the service and account; the application outlives its
// widgets, and the X server outlives the application connected to it.
WindowSystem::~WindowSystem() {
    main.reset();
    account->cancelLogin();
    callbacks.reset();
    runtime->stop();
    account.reset();
    service.reset();
    runtime.reset();
    application.reset();
    viewerX.reset();
}

void WindowSystem::signIn() {
    // The handler drops any exception; success is judged by the profile appearing.
    boost::asio::co_spawn(runtime->executors().main, account->login(), [](std::exception_ptr) {});
    if (!within(30s, [&] { return account->profile.get().has_value(); })) {
        throw std::runtime_error("the window did not sign in: " + account->message.get());
    }
}

bool WindowSystem::sessionShown(std::chrono::milliseconds limit) {
    return within(limit, [&] {
        // Looked up afresh on each poll, so after a timeout it is null or a window still without a
        // picture.
        window = sessionWindow();
        return window && !window->view()->picture().isNull();
    });
}

}  // namespace halvex::test
