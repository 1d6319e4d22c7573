/*
 * Fills the tray menu once and then only changes its texts, visibility and enabled state. The
 * observation calls `update` on each change of the host, the account or the file exchange, and
 * `update` reads the current state afresh, so the order of notifications does not matter.
 */
#include "app/ui/HostMenu.h"

#include <QCoreApplication>

#include "app/ui/LinuxWording.h"
#include "app/ui/SessionEnd.h"
#include "app/ui/SessionEndConfirmation.h"
#include "app/ui/StatusPresentation.h"

namespace halvex {

// The entries appear in the order the members are declared; the comma expression slips a separator
// in ahead of the availability entry.
HostMenu::HostMenu(HostAppDelegate& delegate, std::function<void()> openWindow)
    : delegate_(delegate),
      availability_(delegate),
      status_(menu_.addAction(QString())),
      problem_(menu_.addAction(QString())),
      availabilityItem_((menu_.addSeparator(), menu_.addAction(QString()))),
      disconnect_(menu_.addAction("Desconectar iPad")),
      observation_(*delegate.host, *delegate.account, [this] { update(); }) {
    // The status and the problem are disabled because they are text to read, not commands.
    status_->setEnabled(false);
    problem_->setEnabled(false);
    QObject::connect(availabilityItem_, &QAction::triggered, [this] { availability_.trigger(); });
    QObject::connect(disconnect_, &QAction::triggered, [this] { endActiveSession(*delegate_.host); });
    menu_.addSeparator();
    QObject::connect(menu_.addAction("Abrir janela"), &QAction::triggered, std::move(openWindow));
    QObject::connect(menu_.addAction("Encerrar Halvex Remote"), &QAction::triggered, [this] {
        // The action holds the host weakly, so a confirmation left open does not keep it alive;
        // quitting goes ahead even if the host is gone.
        SessionEndConfirmation::guard(delegate_.host, "Encerrar Halvex Remote?",
                                      [weak = std::weak_ptr<Host>(delegate_.host)] {
                                          if (auto host = weak.lock()) {
                                              host->stop();
                                          }
                                          QCoreApplication::quit();
                                      });
    });
    update();
}

void HostMenu::update() {
    auto text = StatusPresentation::textOf(delegate_.host->status());
    status_->setText(shown(text));
    const auto& problem = *delegate_.host->problem;
    problem_->setVisible(problem.has_value());
    problem_->setText(shown(problem.value_or("")));
    availability_.show(*availabilityItem_);
    disconnect_->setEnabled(delegate_.host->connected());
}

}  // namespace halvex
