#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <optional>
#include <string>

#include "app/ui/HostAppDelegate.h"
#include "app/ui/HostObservation.h"

namespace halvex {

// Guest access: the ready invitation's code, password and expiry with copy and revoke, or "Gerar convite";
// the default password; the invitation's status line.
class GuestAccessSheet : public QDialog {
  public:
    GuestAccessSheet(HostAppDelegate& delegate, QWidget* parent);

    // Why an invitation cannot be made now, or none.
    static std::optional<std::string> inviteUnavailable(const Host& host);
    // What "Copiar código e senha" puts on the clipboard: three lines, nothing after the password.
    // The code in groups of four for reading aloud; only the sheet shows it so.
    static std::string groupedCode(const std::string& code);
    static std::string copiedText(const Invitation& invitation);
    // The invitation's expiry as a time of day in Brazilian Portuguese, as "14:05".
    static std::string expiryText(const Invitation& invitation);
    const QString& copyFeedback() const { return copyFeedback_; }

  private:
    // The ready invitation's code, password and expiry with copy and revoke.
    void buildReady();
    QWidget* defaultPasswordSection();
    void update();
    void copy();

    HostAppDelegate& delegate_;
    QString copyFeedback_;
    std::optional<std::string> shownCode_;
    QWidget* ready_;
    QLabel* code_;
    QLabel* password_;
    QLabel* expiry_;
    QLabel* feedback_;
    QPushButton* generate_;
    QLabel* unavailable_;
    QLineEdit* defaultPassword_;
    QPushButton* saveDefault_;
    QPushButton* randomPasswords_;
    QLabel* inviteMessage_;
    // Left running when the sheet closes: the invitation lives in the host.
    Task invite_;
    HostObservation observation_;
};

}  // namespace halvex
