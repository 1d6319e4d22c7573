#pragma once

#include <QAction>
#include <QPointer>
#include <QPushButton>

#include <memory>

#include "app/ui/HostAppDelegate.h"

namespace halvex {

// Makes this computer available, or stops availability (a guarded command); the window shows it as a
// button and the menu as an item.
class AvailabilityButton {
  public:
    explicit AvailabilityButton(HostAppDelegate& delegate);

    QString title() const;
    bool enabled() const;
    // "Parar de disponibilizar" is destructive.
    bool destructive() const;
    void trigger();

    // A button or an item showing it now; call again after a change.
    void show(QPushButton& button) const;
    void show(QAction& action) const;

  private:
    HostAppDelegate& delegate_;
    Task start_;
};

}  // namespace halvex
