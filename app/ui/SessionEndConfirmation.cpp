/*
 * Puts a question between a guarded command and its action while a session is active. `guard`
 * notes the session's identifier and schedules the modal box; `confirmSessionEnd` runs the action
 * only if that same session is still the active one after the answer. `pending_` is held from the
 * scheduling until the question is answered or dropped.
 */
#include "app/ui/SessionEndConfirmation.h"
#include "app/ui/LinuxWording.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace halvex {

void SessionEndConfirmation::guard(const std::shared_ptr<Host>& host, std::string title,
                                   std::function<void()> action) {
    if (pending_) {
        return;
    }
    auto remembered = *host->activeSessionID;
    if (!remembered) {
        action();
        return;
    }
    pending_ = true;
    // After the menu or button event has finished.
    QTimer::singleShot(0, [weak = std::weak_ptr<Host>(host), title = std::move(title),
                           action = std::move(action), session = *remembered] {
        // The timer holds the host weakly, so a host destroyed in the meantime drops the action
        // and just frees the flag.
        auto host = weak.lock();
        if (!host) {
            pending_ = false;
            return;
        }
        confirmSessionEnd(host, title, action, session);
    });
}

void SessionEndConfirmation::confirmSessionEnd(const std::shared_ptr<Host>& host, const std::string& title,
                                               const std::function<void()>& action, const Uuid& remembered) {
    // Before the timer fired the session may have ended or given way to another, which the user
    // did not ask to cut off.
    if (*host->activeSessionID != remembered) {
        pending_ = false;
        return;
    }
    QMessageBox alert(QMessageBox::Warning, "Halvex Remote", QString::fromStdString(title));
    alert.setObjectName("sessionEndConfirmation");
    alert.setInformativeText(shown("O iPad conectado perderá o acesso a este Mac."));
    auto* cancel = alert.addButton("Cancelar", QMessageBox::RejectRole);
    auto* end = alert.addButton("Encerrar sessão", QMessageBox::DestructiveRole);
    // Escape and Enter both land on cancel, so ending the session takes a deliberate choice.
    alert.setEscapeButton(cancel);
    alert.setDefaultButton(cancel);
    QApplication::setActiveWindow(&alert);
    alert.exec();
    // The nested loop kept running main-thread work: the session may have ended meanwhile.
    if (alert.clickedButton() == end && *host->activeSessionID == remembered) {
        action();
    }
    pending_ = false;
}

}  // namespace halvex
