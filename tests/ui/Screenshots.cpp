#include <QApplication>
#include <QDir>
#include <QMenu>

#include "UiFixture.h"
#include "app/ui/HostMenu.h"
#include "app/ui/HostWindow.h"

namespace halvex::test {
namespace {

using namespace std::chrono_literals;

// Not a test: `./run screenshots` runs it under Xvfb to picture the window, the sheet and the menu.
class Screenshots : public UiFixture {
  protected:
    void save(QWidget& widget, const QString& name) {
        runFor(100ms);
        auto folder = qEnvironmentVariable("HALVEX_SCREENSHOTS", "screenshots");
        QDir().mkpath(folder);
        ASSERT_TRUE(widget.grab().save(folder + "/" + name + ".png"));
    }
    std::unique_ptr<HostWindow> openWindow() {
        auto window =
            std::make_unique<HostWindow>(*delegate, std::make_shared<QtWorkspace>(), [] { return false; });
        window->show();
        window->render();
        return window;
    }
};

TEST_F(Screenshots, DISABLED_Take) {
    makeDelegate();
    onMain([this] { delegate->launchFinished(); });
    runUntil([this] { return delegate->startupTask().finished(); });
    auto signedOut = openWindow();
    save(*signedOut, "window-signed-out");
    signedOut.reset();
    onMain([this] { delegate->willTerminate(); });
    delegate.reset();

    signIn(false);
    runUntil([this] { return *delegate->host->listening; });
    // The fixture's service speaks no presence: after its first refusal, picture the host as online.
    runUntil([this] { return delegate->host->problem->has_value(); }, 2s);
    delegate->host->problem = std::nullopt;
    delegate->host->relayOnline = true;
    auto window = openWindow();
    save(*window, "window-available");

    delegate->host->guestInvite =
        Invitation{"K7QM-4XPD", "verde-lago-72", std::chrono::system_clock::now() + 10min, 0};
    window->showSharing();
    save(*window->sheet(), "guest-sheet");
    window->sheet()->reject();

    delegate->host->activeSessionID = randomUuid();
    delegate->host->microphoneAvailable = true;
    delegate->host->microphoneActive = true;
    // A transfer in progress, as the exchange shows it after some acknowledgements.
    auto& files = *delegate->host->files();
    files.available = true;
    files.name = std::string("Apresentação do projeto — versão final revisada.pdf");
    files.progress = 0.42;
    files.message = std::string("Enviando arquivo…");
    files.receivedFile = std::filesystem::path("/home/ana/Downloads/Halvex Remote/notas da reunião.txt");
    window->render();
    save(*window, "window-connected");

    HostMenu menu(*delegate, [] {});
    menu.menu().popup(QPoint(40, 40));
    save(menu.menu(), "tray-menu");
}

}  // namespace
}  // namespace halvex::test
