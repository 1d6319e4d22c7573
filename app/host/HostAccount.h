#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/account/HalvexService.h"
#include "app/base/Observable.h"

namespace halvex {

// The signed-in account as availability uses it: the account ID of its profile and later changes of it,
// its access tokens and the service's WebSockets.
class HostAccount {
  public:
    virtual ~HostAccount() = default;

    // The signed-in profile's account ID; none when nobody is signed in.
    virtual std::optional<std::int64_t> accountID() const = 0;
    // `changed` hears the account ID of every later profile value (none when signed out).
    [[nodiscard]] virtual Subscription subscribeProfile(
        std::function<void(std::optional<std::int64_t>)> changed) = 0;
    // A current access token; throws when none can be had.
    virtual boost::asio::awaitable<std::string> access() = 0;
    // The service refused `access`: the next `access` renews it.
    virtual void refused(const std::string& access) = 0;
    // Why the account is signed out or cannot keep its sign-in; empty when nothing is wrong.
    virtual std::string message() const = 0;
    // The service's WebSocket at `path`, authenticated with `access`.
    virtual HalvexSocketRequest socket(std::string_view path, std::string access,
                                       HalvexService::QueryItems query) const = 0;
};

}  // namespace halvex
