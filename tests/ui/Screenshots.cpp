#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>

#include "UiFixture.h"
#include "app/platform/linux/qt/QtDbusNotifications.h"
#include "app/ui/HostMenu.h"
#include "app/ui/HostMenuLabel.h"
#include "app/ui/HostWindow.h"
#include "support/HostStates.h"

namespace halvex::test {
namespace {

using namespace std::chrono_literals;

// Not a test: `./run screenshots` runs it under Xvfb with a window manager, a tray and a notification
// service to picture the window, the sheet, the tray and its menu, and a notification.
class Screenshots : public UiFixture {
  protected:
    QString folder() const { return qEnvironmentVariable("HALVEX_SCREENSHOTS", "screenshots"); }
    // The window manager, the tray and the notification service draw with nothing to wait on.
    void settle(std::chrono::milliseconds period) { runQuietPeriod(period); }
    void save(QWidget& widget, const QString& name) {
        settle(300ms);
        QDir().mkpath(folder());
        ASSERT_TRUE(widget.grab().save(folder() + "/" + name + ".png"));
    }
    // The whole screen, with the window manager's frames, the tray and any notification.
    void saveScreen(const QString& name) {
        settle(1500ms);
        QDir().mkpath(folder());
        ASSERT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(folder() + "/" + name + ".png"));
    }
    std::unique_ptr<HostWindow> openWindow() {
        auto window =
            std::make_unique<HostWindow>(*delegate, std::make_shared<QtWorkspace>(), [] { return false; });
        window->move(40, 60);
        window->show();
        window->render();
        return window;
    }
    void connect(SessionKind kind) {
        // The fixture's service keeps refusing presence; the pictures show a host that is online.
        HostStates::set(delegate->host->problem, std::nullopt);
        delegate->host->pendingAuthorization = Authorization{randomUuid(), {}, kind, std::nullopt};
        HostStates::set(delegate->host->activeSessionID, randomUuid());
    }
};

TEST_F(Screenshots, DISABLED_Take) {
    makeDelegate();
    onMain([this] { delegate->launchFinished(); });
    runUntil([this] { return delegate->startupTask().finished(); });
    auto signedOut = openWindow();
    save(*signedOut, "window-signed-out");
    delegate->account->waitingForBrowser = true;
    signedOut->render();
    save(*signedOut, "window-signing-in");
    delegate->account->waitingForBrowser = false;
    signedOut.reset();
    onMain([this] { delegate->willTerminate(); });
    delegate.reset();

    signIn(false);
    runUntil([this] { return *delegate->host->listening; });
    // The fixture's service speaks no presence: after its first refusal, picture the host as online.
    runUntil([this] { return delegate->host->problem->has_value(); }, 2s);
    HostStates::set(delegate->host->problem, std::nullopt);
    HostStates::set(delegate->host->relayOnline, true);
    delegate->sessionWatch->notifyThrough(std::make_shared<QtDbusNotifications>());
    HostMenuLabel label(*delegate->host, delegate->sessionWatch.get());
    runUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 5s);
    label.tray().show();
    auto window = openWindow();
    save(*window, "window-available");

    HostStates::set(delegate->host->guestInvite,
                    Invitation{"WFHNUWCAAFRK", "verde-lago-72", std::chrono::system_clock::now() + 10min, 0});
    window->showSharing();
    save(*window->sheet(), "guest-sheet");
    window->sheet()->reject();
    HostStates::set(delegate->host->guestInvite, std::nullopt);

    connect(SessionKind::owner);
    HostStates::set(delegate->host->microphoneAvailable, true);
    HostStates::set(delegate->host->microphoneActive, true);
    window->render();
    save(*window, "window-owner-connected");
    HostStates::set(delegate->host->activeSessionID, std::nullopt);
    settle(300ms);

    connect(SessionKind::guest);
    window->render();
    saveScreen("screen-guest-connected");
    HostStates::set(delegate->host->activeSessionID, std::nullopt);
    settle(300ms);

    // An owner's file on its way in, as the exchange shows it after some acknowledgements.
    connect(SessionKind::owner);
    auto& files = *delegate->host->files();
    files.available = true;
    files.request =
        FileOffer{randomUuid(), "Apresentação do projeto — versão final revisada.pdf", 48'000'000};
    files.request = std::nullopt;
    files.name = std::string("Apresentação do projeto — versão final revisada.pdf");
    files.progress = 0.12;
    settle(1000ms);
    files.progress = 0.42;
    files.message = std::string("Recebendo arquivo…");
    files.receivedFile = std::filesystem::path("/home/ana/Downloads/Halvex Remote/notas da reunião.txt");
    HostStates::set(delegate->host->problem, std::nullopt);
    window->render();
    save(*window, "window-transfer");

    HostMenu menu(*delegate, [] {});
    menu.menu().popup(QPoint(40, 40));
    save(menu.menu(), "tray-menu");
    saveScreen("screen-tray-menu");
}

}  // namespace
}  // namespace halvex::test
