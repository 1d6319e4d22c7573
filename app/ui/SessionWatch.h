#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/account/HalvexAccount.h"
#include "app/base/Observable.h"
#include "app/host/Host.h"
#include "app/platform/Notifications.h"

namespace halvex {

// Who is connected and since when, for the window and the tray; the history of sessions, sign-ins and
// files in the log; and the desktop notifications that tell the user of them.
class SessionWatch {
  public:
    enum class Kind { owner, guest };

    struct Connection {
        Kind kind;
        std::chrono::system_clock::time_point since;
    };

    SessionWatch(std::shared_ptr<Host> host, std::shared_ptr<HalvexAccount> account);

    // Where the notifications go; none until set.
    void notifyThrough(std::shared_ptr<Notifications> notifications) {
        notifications_ = std::move(notifications);
    }

    // The session now, with who it is for.
    Observable<std::optional<Connection>> connection;

    // "iPad do dono conectado desde 14:05", "Convidado conectado desde 14:05"; empty without a session.
    std::string connectionText() const;

  private:
    void sessionChanged(bool connected);
    void notify(const std::string& title, const std::string& body);

    std::shared_ptr<Host> host_;
    std::shared_ptr<HalvexAccount> account_;
    std::shared_ptr<Notifications> notifications_;
    std::optional<std::string> kindName_;
    std::optional<std::string> email_;
    std::optional<std::string> sending_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace halvex
