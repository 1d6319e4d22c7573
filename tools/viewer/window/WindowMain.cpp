/*
 * Runs the viewer's desktop process, or hands a sign-in address to one that is already running. A
 * window run goes from the parsed options through the display check to Qt, then builds the
 * runtime, browser, callback server, account and tablet service before the window that uses them,
 * and stays in Qt's event loop until it quits. The nested scopes fix the teardown: the window goes
 * first, then the runtime stops, then the rest is destroyed.
 */
#include "tools/viewer/window/WindowMain.h"

#include <QApplication>
#include <QCoreApplication>

#include <boost/asio/co_spawn.hpp>

#include <cstdlib>
#include <iostream>

#include "app/account/HalvexAccount.h"
#include "app/account/HalvexKeychain.h"
#include "app/platform/SystemSecretStore.h"
#include "app/platform/linux/DesktopBrowser.h"
#include "app/ui/LinuxWording.h"
#include "app/ui/QtTranslations.h"
#include "app/ui/Runtime.h"
#include "tools/viewer/TabletService.h"
#include "tools/viewer/window/CallbackServer.h"
#include "tools/viewer/window/ViewerWindow.h"
#include "tools/viewer/window/WindowOptions.h"

namespace halvex::viewer {

namespace asio = boost::asio;

namespace {

// The viewer's keychain items, apart from the host's on the same computer.
constexpr const char* keychainService = "com.halvexremote.viewer";

// Not const, because Qt takes argv as plain char pointers, and static, because Qt keeps using argv
// after the constructor returns.
char programName[] = "halvex-viewer";

}  // namespace

int runWindow(const std::vector<std::string>& arguments) {
    WindowOptions options;
    try {
        options = WindowOptions::parse(arguments);
    } catch (const std::exception& error) {
        std::cerr << "halvex-viewer: " << error.what() << std::endl;
        // Status 2 means a bad command line; 1 means that the environment does not allow the run.
        return 2;
    }
    // Qt aborts the process when it finds no display.
    if (!hasDisplayServer() && !std::getenv("QT_QPA_PLATFORM")) {
        // Setting QT_QPA_PLATFORM, for example to offscreen, skips this exit even without a
        // display.
        std::cerr
            << "halvex-viewer: nenhuma tela disponível para a janela; defina DISPLAY ou WAYLAND_DISPLAY."
            << std::endl;
        return 1;
    }
    int argc = 1;
    char* argv[] = {programName, nullptr};
    QApplication application(argc, argv);
    QApplication::setApplicationName("Halvex Viewer");
    // The file chooser and the standard buttons in the language of the window's own texts.
    QTranslator qtTexts;
    loadQtTranslations(qtTexts);
    QApplication::setDesktopFileName("halvex-viewer");
    int status = 0;
    {
        Runtime runtime;
        auto executors = runtime.executors();
        auto browser = std::make_shared<DesktopBrowser>(options.browser);
        // An address passed on by openUrl in another process reaches the browser object that the
        // account signs in with.
        CallbackServer callbacks([browser](std::string address) { browser->deliver(std::move(address)); });
        auto account = HalvexAccount::create(executors, HalvexService(executors.io, options.service),
                                             HalvexKeychain(systemSecretStore(), keychainService), browser);
        TabletService service(executors.io, options.service);
        {
            ViewerWindow window(executors, account, service, options);
            window.show();
            auto starting = [](std::shared_ptr<HalvexAccount> account, bool signIn) -> asio::awaitable<void> {
                co_await account->restore();
                // Login waits for the restore, so a stored account opens no browser. If the
                // restore throws, login is skipped too and the empty handler below drops the
                // exception.
                if (signIn && !account->profile.get()) {
                    co_await account->login();
                }
            };
            asio::co_spawn(executors.main, starting(account, options.signIn), [](std::exception_ptr) {});
            status = QApplication::exec();
            account->cancelLogin();
        }
        // The window is gone by now, while the service and account still exist for work that is
        // finishing.
        runtime.stop();
    }
    return status;
}

int openUrl(const std::string& address) {
    int argc = 1;
    char* argv[] = {programName, nullptr};
    QCoreApplication application(argc, argv);
    if (!CallbackServer::deliver(address)) {
        std::cerr << "halvex-viewer: no viewer window is waiting for a sign-in." << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace halvex::viewer
