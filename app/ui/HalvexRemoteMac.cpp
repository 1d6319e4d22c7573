#include "app/ui/HalvexRemoteMac.h"

#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <QProcess>
#include <QTranslator>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/account/HalvexKeychain.h"
#include "app/base/Log.h"
#include "app/main/MachineEnvironment.h"
#include "app/platform/SystemSecretStore.h"
#include "app/platform/linux/DesktopBrowser.h"
#include "app/platform/linux/qt/QtDbusNotifications.h"
#include "app/platform/linux/qt/QtPasteboard.h"
#include "app/platform/linux/qt/QtStatusNotifierHost.h"
#include "app/platform/linux/qt/QtUserDefaults.h"
#include "app/platform/linux/qt/QtWorkspace.h"
#include "app/platform/linux/x11/XcbPasteboard.h"
#include "app/ui/AutomaticStart.h"
#include "app/ui/CommandLine.h"
#include "app/ui/HeadlessOutput.h"
#include "app/ui/HostAppDelegate.h"
#include "app/ui/HostMenu.h"
#include "app/ui/HostMenuLabel.h"
#include "app/ui/HostWindow.h"
#include "app/ui/InstanceClient.h"
#include "app/ui/InstanceCommands.h"
#include "app/ui/InstanceServer.h"
#include "app/ui/LinuxWording.h"
#include "app/ui/LoginItem.h"
#include "app/ui/QtTranslations.h"
#include "app/ui/Runtime.h"
#include "app/ui/TerminationSignals.h"

namespace halvex {

namespace {

void fail(const std::string& text) {
    std::fprintf(stderr, "halvex-remote: %s\n", text.c_str());
}

// Under systemd the journal takes the lines; otherwise a file of the user's state folder, also on the
// terminal when there is one.
void startLog(const CommandLine& line) {
    Log::setVerbose(line.verbose);
    if (std::getenv("JOURNAL_STREAM") && std::getenv("INVOCATION_ID")) {
        Log::writeToJournal();
        return;
    }
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    std::filesystem::path folder = state && *state == '/' ? std::filesystem::path(state)
                                   : home && *home == '/' ? std::filesystem::path(home) / ".local/state"
                                                          : std::filesystem::path();
    if (folder.empty()) {
        return;
    }
    constexpr std::uintmax_t logLimit = 1024 * 1024;
    try {
        Log::writeToFile(folder / "halvex-remote/halvex-remote.log", logLimit, ::isatty(STDERR_FILENO) != 0);
    } catch (const std::runtime_error& error) {
        fail(error.what());
    }
}

// The window needs a screen. The headless instance stays off the display server: Qt ends the whole process
// when its display connection breaks, and a headless host must outlive an X server that a display manager
// restarts (capture, input and the clipboard keep connections of their own).
bool chooseDisplay(const CommandLine& line) {
    if (line.headless) {
        if (!std::getenv("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        return true;
    }
    return hasDisplayServer() || std::getenv("QT_QPA_PLATFORM");
}

// The headless instance's Qt is off the display, so it reaches the X clipboard on a connection of its own.
std::shared_ptr<Pasteboard> pasteboardFor(const CommandLine& line) {
    if (line.headless && std::getenv("DISPLAY")) {
        return std::make_shared<XcbPasteboard>();
    }
    return std::make_shared<QtPasteboard>();
}

// The arguments as the running instance must read them: its working folder is not this one.
std::vector<std::string> forInstance(std::vector<std::string> arguments, const CommandLine& line) {
    if (line.command == CommandLine::Command::sendFile) {
        for (auto& argument : arguments) {
            if (argument == line.path) {
                argument = std::filesystem::absolute(line.path).lexically_normal().string();
            }
        }
    }
    return arguments;
}

int runInstance(QApplication& application, const CommandLine& line,
                const std::vector<std::string>& arguments) {
    Runtime runtime;
    auto defaults = std::make_shared<QtUserDefaults>();
    // Kept as the setting, so that a start without it (the autostart entry, the user unit) reaches the
    // same service.
    if (line.service) {
        defaults->setString("servicoHalvex", *line.service);
    }
    auto browser = std::make_shared<DesktopBrowser>(line.browser);
    auto keychain = std::make_shared<HalvexKeychain>(systemSecretStore());
    auto service =
        HalvexService::live(runtime.executors().io, line.service, defaults->string("servicoHalvex"));
    auto delegate = std::make_unique<HostAppDelegate>(
        makeMachineEnvironment(runtime.executors(), keychain, defaults, pasteboardFor(line)), service,
        *keychain, browser);

    std::unique_ptr<InstanceServer> server;
    auto workspace = std::make_shared<QtWorkspace>();
    QPointer<HostWindow> window;
    std::shared_ptr<LoginItem> loginItem;
    if (!line.headless) {
        loginItem =
            std::make_shared<LoginItem>(defaults, QCoreApplication::applicationFilePath().toStdString());
    }
    delegate->sessionWatch->notifyThrough(std::make_shared<QtDbusNotifications>());
    // A new instance can take over only once this one has let go of the socket.
    auto relaunch = [&server, arguments] {
        server->close();
        QStringList list;
        for (const auto& argument : arguments) {
            list << QString::fromStdString(argument);
        }
        if (QProcess::startDetached(QCoreApplication::applicationFilePath(), list)) {
            return true;
        }
        server->listen();
        return false;
    };
    auto showWindow = [&] {
        if (!window) {
            window = new HostWindow(*delegate, workspace, relaunch, loginItem);
            window->setAttribute(Qt::WA_DeleteOnClose);
        }
        window->show();
        window->raise();
        window->activateWindow();
    };
    auto commands = std::make_unique<InstanceCommands>(*delegate, *browser,
                                                       line.headless ? std::function<void()>() : showWindow);
    server = std::make_unique<InstanceServer>(
        [&commands](std::vector<std::string> arguments, std::shared_ptr<InstanceReply> reply) {
            try {
                commands->handle(CommandLine::parse(arguments), reply);
            } catch (const CommandLine::Error& error) {
                reply->print(error.what());
                reply->fail();
            }
        });
    if (!server->listen()) {
        fail("não foi possível abrir o soquete local: " + server->errorText());
        return 1;
    }

    std::unique_ptr<HeadlessOutput> output;
    std::unique_ptr<AutomaticStart> automaticStart;
    std::unique_ptr<TerminationSignals> signals;
    std::unique_ptr<HostMenuLabel> label;
    std::unique_ptr<HostMenu> menu;
    std::unique_ptr<QtStatusNotifierHost> trayHost;
    if (!line.headless) {
        menu = std::make_unique<HostMenu>(*delegate, showWindow);
        auto showTray = [&label, &menu, &delegate] {
            label = std::make_unique<HostMenuLabel>(*delegate->host, delegate->sessionWatch.get());
            label->tray().setContextMenu(&menu->menu());
            label->tray().show();
        };
        // X11's tray takes an item whenever its tray comes; elsewhere the item goes to the status notifier
        // host, which must be there before the item is made.
        if (QGuiApplication::platformName() == "xcb") {
            showTray();
        } else {
            trayHost = std::make_unique<QtStatusNotifierHost>(showTray);
        }
        showWindow();
    } else {
        output =
            std::make_unique<HeadlessOutput>(*delegate->host, *delegate->account, stdout,
                                             hasDisplayServer() ? std::string() : std::string(noDisplayText));
        automaticStart =
            std::make_unique<AutomaticStart>(runtime.executors(), delegate->host, delegate->signedIn);
        signals = std::make_unique<TerminationSignals>([] { QCoreApplication::quit(); });
    }
    Subscription loginItemFollowsAccount;
    if (loginItem) {
        loginItemFollowsAccount = delegate->account->profile.subscribe(
            [&loginItem](const std::optional<HalvexProfile>& profile) {
                loginItem->apply(profile.has_value());
            },
            true);
    }
    Subscription signInAfterRestore;
    if (line.signIn) {
        signInAfterRestore = delegate->account->loading.subscribe(
            [&commands](bool loading) {
                if (!loading) {
                    commands->signInIfSignedOut();
                }
            },
            true);
    }

    delegate->launchFinished();
    int status = application.exec();

    // Termination: no task left, then the main loop drains while the I/O thread still runs, then the
    // I/O thread stops; the objects that hold sockets and timers go before the I/O context.
    signInAfterRestore.disconnect();
    loginItemFollowsAccount.disconnect();
    delegate->willTerminate();
    commands->stop();
    server.reset();
    delete window;
    trayHost.reset();
    label.reset();
    menu.reset();
    signals.reset();
    automaticStart.reset();
    output.reset();
    runtime.stop();
    commands.reset();
    delegate.reset();
    return status;
}

}  // namespace

int HalvexRemoteMac::main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    CommandLine line;
    try {
        line = CommandLine::parse(arguments);
    } catch (const CommandLine::Error& error) {
        fail(error.what());
        std::fprintf(stderr, "%s\n", CommandLine::description().hint().c_str());
        return 2;
    }
    if (line.isQuestion()) {
        auto text =
            line.help ? CommandLine::description().helpText() : CommandLine::description().versionText();
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    try {
        // Handing over needs no display: a command works from a terminal of a computer without a screen.
        if (auto answered =
                handToRunningInstance(forInstance(CommandLine::description().expand(arguments), line))) {
            return *answered;
        }
        if (line.isRequest()) {
            fail("o Halvex Remote não está em execução.");
            return 1;
        }
        if (!chooseDisplay(line)) {
            fail("nenhuma tela disponível; use --headless para rodar sem janela.");
            return 1;
        }
        startLog(line);
        QApplication application(argc, argv);
        QApplication::setApplicationName("Halvex Remote");
        QApplication::setQuitOnLastWindowClosed(HostAppDelegate::terminatesAfterLastWindowClosed);
        QIcon::setFallbackThemeName("Adwaita");
        // The standard dialogs (file chooser, alerts) in the language of the application's own texts.
        QTranslator qtTexts;
        loadQtTranslations(qtTexts);
        return runInstance(application, line, arguments);
    } catch (const std::exception& error) {
        fail(error.what());
        return 1;
    }
}

}  // namespace halvex
