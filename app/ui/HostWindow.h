#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/platform/linux/qt/QtWorkspace.h"
#include "app/ui/AutomaticStart.h"
#include "app/ui/AvailabilityButton.h"
#include "app/ui/GuestAccessSheet.h"
#include "app/ui/HostAppDelegate.h"
#include "app/ui/HostObservation.h"
#include "app/ui/LoginItem.h"

namespace halvex {

// The main window: one scrolling page that shows the host, the account and the file exchange and calls
// their operations. Its own state starts fresh with every window; everything it shows lives in them.
class HostWindow : public QWidget {
  public:
    // `relaunch` starts a new instance of the application; false when it could not. The switch "Abrir ao
    // iniciar a sessão" shows only with a `loginItem`.
    HostWindow(HostAppDelegate& delegate, std::shared_ptr<QtWorkspace> workspace,
               std::function<bool()> relaunch, std::shared_ptr<LoginItem> loginItem = nullptr);
    ~HostWindow() override;

    GuestAccessSheet* sheet() const { return sheet_; }
    void showSharing();
    // Redraws now instead of after the current event.
    void render();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QWidget* header();
    QWidget* accountPanel();
    void addSignedIn(QWidget* section, const std::string& address);
    void addSignedOut(QWidget* section);
    void addAccountActivity(QWidget* section);
    QWidget* preparation();
    QWidget* guestAccess();
    QWidget* settings();
    void addDisplayChoice(QWidget* section);
    void addStartOptions(QWidget* section);
    void addMicrophone(QWidget* section);
    QWidget* permissionRow(const QString& title, const QString& detail, bool granted,
                           std::function<void()> authorize);
    void scheduleRender();
    void refreshSoon();
    void reopen();
    // Installs the microphone for this user from the package among the application's files.
    void openInstaller();
    // Starts the microphone's audio host, a user service, and looks for the device again.
    void startAudioHost();
    // Runs one of the microphone installer's steps, then shows what failed and looks for the device again.
    template <typename F>
    void runMicrophone(F step, const char* failure);
    void alert(const QString& title, const QString& text);
    template <typename F>
    void runTask(F work, const char* name);

    HostAppDelegate& delegate_;
    std::shared_ptr<QtWorkspace> workspace_;
    std::function<bool()> relaunch_;
    std::shared_ptr<LoginItem> loginItem_;
    AvailabilityButton availability_;
    QScrollArea* scroll_;
    QPointer<GuestAccessSheet> sheet_;
    bool renderScheduled_ = false;
    bool wasConnected_ = false;
    bool installing_ = false;
    std::unique_ptr<AutomaticStart> automaticStart_;
    std::vector<Task> tasks_;
    HostObservation observation_;
};

}  // namespace halvex
