#pragma once

#include <QSystemTrayIcon>

#include <vector>

#include "app/host/Host.h"
#include "app/ui/SessionWatch.h"

namespace halvex {

// The tray item: the icon of the host's status, with the status text (and who is connected since when)
// as its tool tip, which is also what the tray reads out to assistive technology.
class HostMenuLabel {
  public:
    explicit HostMenuLabel(Host& host, SessionWatch* watch = nullptr);

    QSystemTrayIcon& tray() { return tray_; }
    // The status shown now.
    Host::Status shown() const { return shown_; }

  private:
    void update();

    Host& host_;
    SessionWatch* watch_;
    QSystemTrayIcon tray_;
    Host::Status shown_ = Host::Status::off;
    std::vector<Subscription> subscriptions_;
};

}  // namespace halvex
