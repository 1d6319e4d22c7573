#pragma once

#include <QMenu>

#include <functional>

#include "app/ui/AvailabilityButton.h"
#include "app/ui/HostAppDelegate.h"
#include "app/ui/HostObservation.h"

namespace halvex {

// The tray menu: the status, the problem, availability, "Desconectar iPad", "Abrir janela" and quitting.
class HostMenu {
  public:
    HostMenu(HostAppDelegate& delegate, std::function<void()> openWindow);

    QMenu& menu() { return menu_; }

  private:
    void update();

    HostAppDelegate& delegate_;
    QMenu menu_;
    AvailabilityButton availability_;
    QAction* status_;
    QAction* problem_;
    QAction* availabilityItem_;
    QAction* disconnect_;
    HostObservation observation_;
};

}  // namespace halvex
