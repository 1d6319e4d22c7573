#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>

#include <memory>
#include <vector>

#include "app/account/HalvexAccount.h"
#include "app/base/Executors.h"
#include "app/base/Observable.h"
#include "tools/viewer/TabletService.h"
#include "tools/viewer/window/SessionWindow.h"
#include "tools/viewer/window/WindowOptions.h"

namespace halvex::viewer {

// The viewer's main window: the sign-in, the account's computers with their online state, when they were
// last seen, "Conectar" and "Remover", and the guest entry with an invitation's code and password. Each
// session opens a window.
class ViewerWindow : public QMainWindow {
  public:
    ViewerWindow(Executors executors, std::shared_ptr<HalvexAccount> account, const TabletService& service,
                 WindowOptions options);
    ~ViewerWindow() override;

    // The computer list is asked for again this often while signed in.
    static constexpr int refreshMilliseconds = 5000;

  private:
    // A computer of the account, or a guest invitation.
    struct Target {
        QString title;
        std::string mac;
        std::optional<std::string> invite;
        std::string password;
    };

    QWidget* signInPage();
    QWidget* computersPage();
    QWidget* guestBox();
    void refresh();
    void showComputers(const std::vector<MacEntry>& macs);
    void remove(const MacEntry& mac);
    // Whether the computer `mac` was online when last listed; a guest's computer counts as online.
    bool online(const std::string& mac) const;
    void connectTo(Target target);
    void start(Target target, SessionWindow* window);

    Executors executors_;
    std::shared_ptr<HalvexAccount> account_;
    const TabletService& service_;
    WindowOptions options_;
    QStackedWidget* pages_;
    QLabel* message_;
    QLabel* who_;
    QTableWidget* computers_;
    QLineEdit* code_;
    QLineEdit* password_;
    QTimer refreshTimer_;
    std::vector<MacEntry> macs_;
    bool listing_ = false;
    bool autoConnected_ = false;
    std::vector<QPointer<SessionWindow>> sessions_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace halvex::viewer
