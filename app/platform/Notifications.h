#pragma once

#include <string>

namespace halvex {

// The desktop's notifications: a title and a sentence shown briefly to the user. Without a notification
// service a post does nothing.
class Notifications {
  public:
    virtual ~Notifications() = default;
    virtual void post(const std::string& title, const std::string& body) = 0;
};

}  // namespace halvex
