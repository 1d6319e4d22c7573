#pragma once

#include <QSystemTrayIcon>

#include <vector>

#include "app/host/Host.h"

namespace halvex {

// The tray item: the icon of the host's status, with the status text as its tool tip (which is also what
// the tray reads out to assistive technology).
class HostMenuLabel {
  public:
    explicit HostMenuLabel(Host& host);

    QSystemTrayIcon& tray() { return tray_; }
    // The status shown now.
    Host::Status shown() const { return shown_; }

  private:
    void update();

    Host& host_;
    QSystemTrayIcon tray_;
    Host::Status shown_ = Host::Status::off;
    std::vector<Subscription> subscriptions_;
};

}  // namespace halvex
