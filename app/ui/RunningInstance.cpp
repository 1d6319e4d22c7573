/*
 * Builds the application around one delegate and runs it either with a window and tray item or
 * headless. The constructor wires the services together; `run` opens the local socket, starts the
 * chosen mode, follows the account, reports the launch and enters Qt's event loop. Command lines
 * of later starts arrive through `server_`, are parsed there and go to `commands_`, which can
 * bring up the window through `showWindow`. The destructor drops the account subscriptions before
 * it winds down the delegate, the commands and the desktop; the members go after that.
 */
#include "app/ui/RunningInstance.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "app/main/MachineEnvironment.h"
#include "app/platform/SystemSecretStore.h"
#include "app/platform/linux/qt/QtClipboard.h"
#include "app/platform/linux/qt/QtDbusNotifications.h"
#include "app/platform/linux/x11/XcbClipboard.h"
#include "app/ui/LinuxWording.h"

namespace halvex {

namespace {

// The headless instance's Qt is off the display, so it reaches the X clipboard on a connection of its own.
std::shared_ptr<Clipboard> clipboardFor(const CommandLine& line) {
    // A headless start with no DISPLAY has no X server to connect to, so it takes the Qt clipboard
    // as well.
    if (line.headless && std::getenv("DISPLAY")) {
        return std::make_shared<XcbClipboard>();
    }
    return std::make_shared<QtClipboard>();
}

// The service kept as the setting when given, so that a start without it (the autostart entry, the user
// unit) reaches the same one.
std::shared_ptr<QtSettings> defaultsFor(const CommandLine& line) {
    auto defaults = std::make_shared<QtSettings>();
    if (line.service) {
        defaults->setString("servicoHalvex", *line.service);
    }
    return defaults;
}

}  // namespace

// The initialisers build on one another in declaration order: `defaultsFor` has already stored a
// service given in `line` when the delegate's service is made from the setting, and the keychain
// exists before the desktop and the delegate that use it. A headless start gives the commands an
// empty function instead of `showWindow`.
RunningInstance::RunningInstance(const CommandLine& line, std::vector<std::string> arguments)
    : line_(line),
      arguments_(std::move(arguments)),
      defaults_(defaultsFor(line)),
      browser_(std::make_shared<DesktopBrowser>(line.browser)),
      keychain_(std::make_shared<HalvexKeychain>(systemSecretStore())),
      desktop_(FollowedDesktop::make(runtime_.executors(), keychain_, clipboardFor(line))),
      delegate_(std::make_unique<HostAppDelegate>(
          makeMachineEnvironment(runtime_.executors(), desktop_, keychain_, defaults_),
          HalvexService::live(runtime_.executors().io, line.service, defaults_->string("servicoHalvex")),
          *keychain_, browser_)),
      commands_(std::make_unique<InstanceCommands>(
          *delegate_, *browser_, line.headless ? std::function<void()>() : [this] { showWindow(); })),
      workspace_(std::make_shared<QtWorkspace>()),
      server_(std::make_unique<InstanceServer>(
          [this](std::vector<std::string> arguments, std::shared_ptr<InstanceReply> reply) {
              // A command line that does not parse is answered to the start that sent it, with the
              // parser's message and a failure, so the exception does not leave the server's
              // callback.
              try {
                  commands_->handle(CommandLine::parse(arguments), reply);
              } catch (const CommandLine::Error& error) {
                  reply->print(error.what());
                  reply->fail();
              }
          })) {
    // Stays null in a headless run, which is how `followAccount` knows to leave the autostart
    // entry alone.
    if (!line.headless) {
        loginItem_ =
            std::make_shared<LoginItem>(defaults_, QCoreApplication::applicationFilePath().toStdString());
    }
    delegate_->sessionWatch->notifyThrough(std::make_shared<QtDbusNotifications>());
}

RunningInstance::~RunningInstance() {
    // Disconnected first, so that account changes during the teardown below no longer start a
    // sign-in or rewrite the autostart entry.
    signInAfterRestore_.disconnect();
    loginItemFollowsAccount_.disconnect();
    delegate_->willTerminate();
    commands_->stop();
    desktop_->stop();
}

int RunningInstance::run(QApplication& application) {
    // Comes before either mode starts, so a failure throws while no window, tray item or output
    // exists yet.
    if (!server_->listen()) {
        throw std::runtime_error("não foi possível abrir o soquete local: " + server_->errorText());
    }
    if (line_.headless) {
        startHeadless();
    } else {
        startWindowed();
    }
    followAccount();
    delegate_->launchFinished();
    return application.exec();
}

void RunningInstance::startWindowed() {
    // The menu has to exist before `showTray` runs, now or from the host's callback, because the
    // tray item is given a reference to it.
    menu_ = std::make_unique<HostMenu>(*delegate_, [this] { showWindow(); });
    // X11's tray takes an item whenever its tray comes; elsewhere the item goes to the status notifier host,
    // which must be there before the item is made.
    if (QGuiApplication::platformName() == "xcb") {
        showTray();
    } else {
        trayHost_ = std::make_unique<QtStatusNotifierHost>([this] { showTray(); });
    }
    showWindow();
}

void RunningInstance::startHeadless() {
    output_ =
        std::make_unique<HeadlessOutput>(*delegate_->host, *delegate_->account, stdout,
                                         hasDisplayServer() ? std::string() : std::string(noDisplayText));
    automaticStart_ =
        std::make_unique<AutomaticStart>(runtime_.executors(), delegate_->host, delegate_->signedIn);
    // The callback only ends the event loop, so `run` returns its status and the ordered teardown
    // in the destructor still takes place.
    signals_ = std::make_unique<TerminationSignals>([] { QCoreApplication::quit(); });
}

void RunningInstance::showTray() {
    label_ = std::make_unique<HostMenuLabel>(*delegate_->host, delegate_->sessionWatch.get());
    label_->tray().setContextMenu(&menu_->menu());
    label_->tray().show();
}

void RunningInstance::showWindow() {
    auto& window = window_.window;
    // Closing the window deletes it (`WA_DeleteOnClose`) and the QPointer then reads null, so the
    // next call builds a new one; a window that is still open is just brought to the front.
    if (!window) {
        window = new HostWindow(
            *delegate_, workspace_, [this] { return relaunch(); }, loginItem_);
        window->setAttribute(Qt::WA_DeleteOnClose);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

bool RunningInstance::relaunch() {
    // A new instance can take over only once this one has let go of the socket.
    server_->close();
    QStringList list;
    for (const auto& argument : arguments_) {
        list << QString::fromStdString(argument);
    }
    if (QProcess::startDetached(QCoreApplication::applicationFilePath(), list)) {
        return true;
    }
    // No new process came up, so this instance listens again for the commands of later starts.
    server_->listen();
    return false;
}

void RunningInstance::followAccount() {
    if (loginItem_) {
        loginItemFollowsAccount_ = delegate_->account->profile.subscribe(
            [this](const std::optional<HalvexProfile>& profile) { loginItem_->apply(profile.has_value()); },
            true);
    }
    if (line_.signIn) {
        signInAfterRestore_ = delegate_->account->loading.subscribe(
            [this](bool loading) {
                // Acts once loading is over, when it can be told whether an account is signed in.
                if (!loading) {
                    commands_->signInIfSignedOut();
                }
            },
            true);
    }
}

}  // namespace halvex
