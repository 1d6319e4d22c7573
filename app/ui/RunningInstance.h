#pragma once

#include <QApplication>
#include <QPointer>

#include <memory>
#include <string>
#include <vector>

#include "app/account/HalvexKeychain.h"
#include "app/account/HalvexService.h"
#include "app/base/Observable.h"
#include "app/main/FollowedDesktop.h"
#include "app/platform/linux/DesktopBrowser.h"
#include "app/platform/linux/qt/QtSettings.h"
#include "app/platform/linux/qt/QtStatusNotifierHost.h"
#include "app/platform/linux/qt/QtWorkspace.h"
#include "app/ui/AutomaticStart.h"
#include "app/ui/CommandLine.h"
#include "app/ui/HeadlessOutput.h"
#include "app/ui/HostAppDelegate.h"
#include "app/ui/HostMenu.h"
#include "app/ui/HostMenuLabel.h"
#include "app/ui/HostWindow.h"
#include "app/ui/InstanceCommands.h"
#include "app/ui/InstanceServer.h"
#include "app/ui/LoginItem.h"
#include "app/ui/Runtime.h"
#include "app/ui/TerminationSignals.h"

namespace halvex {

// This computer's one instance of the application: the delegate with the machine's services, the local
// socket that takes the commands of later starts, and the window and tray item (or the headless output).
// Its members are declared in the order of their making; destruction runs in the one safe order of
// termination: no task left, the main loop drained while the I/O thread still runs, the I/O thread stopped,
// then the objects that hold sockets and timers.
class RunningInstance {
  public:
    RunningInstance(const CommandLine& line, std::vector<std::string> arguments);
    ~RunningInstance();
    RunningInstance(const RunningInstance&) = delete;
    RunningInstance& operator=(const RunningInstance&) = delete;

    // Serves until the application quits; its exit status. Throws std::runtime_error when the local
    // socket cannot be opened.
    int run(QApplication& application);

  private:
    // Stops the I/O thread when it goes: after the window and the output, before the delegate.
    struct RuntimeStop {
        Runtime& runtime;
        ~RuntimeStop() { runtime.stop(); }
    };
    // The window, which may have deleted itself when closed.
    struct OwnedWindow {
        QPointer<HostWindow> window;
        ~OwnedWindow() { delete window; }
    };

    void startWindowed();
    void startHeadless();
    void showTray();
    void showWindow();
    // Hands the command line to a new instance; false when none started.
    bool relaunch();
    void followAccount();

    const CommandLine line_;
    const std::vector<std::string> arguments_;
    Runtime runtime_;
    std::shared_ptr<QtSettings> defaults_;
    std::shared_ptr<DesktopBrowser> browser_;
    std::shared_ptr<HalvexKeychain> keychain_;
    std::shared_ptr<FollowedDesktop> desktop_;
    std::unique_ptr<HostAppDelegate> delegate_;
    std::unique_ptr<InstanceCommands> commands_;
    RuntimeStop stopsRuntime_{runtime_};
    std::shared_ptr<QtWorkspace> workspace_;
    std::shared_ptr<LoginItem> loginItem_;
    std::unique_ptr<HeadlessOutput> output_;
    std::unique_ptr<AutomaticStart> automaticStart_;
    std::unique_ptr<TerminationSignals> signals_;
    std::unique_ptr<HostMenu> menu_;
    std::unique_ptr<HostMenuLabel> label_;
    std::unique_ptr<QtStatusNotifierHost> trayHost_;
    OwnedWindow window_;
    std::unique_ptr<InstanceServer> server_;
    Subscription loginItemFollowsAccount_;
    Subscription signInAfterRestore_;
};

}  // namespace halvex
