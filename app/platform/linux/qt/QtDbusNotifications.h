#pragma once

#include "app/platform/Notifications.h"

namespace halvex {

// org.freedesktop.Notifications on the session bus, called without waiting for its answer.
class QtDbusNotifications final : public Notifications {
  public:
    void post(const std::string& title, const std::string& body) override;
};

}  // namespace halvex
