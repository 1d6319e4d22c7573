#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "app/base/Observable.h"

namespace halvex {

// The signed-in account as availability uses it: the account ID of its profile and later changes of it.
class HostAccount {
  public:
    virtual ~HostAccount() = default;

    // The signed-in profile's account ID; none when nobody is signed in.
    virtual std::optional<std::int64_t> accountID() const = 0;
    // `changed` hears the account ID of every later profile value (none when signed out).
    [[nodiscard]] virtual Subscription subscribeProfile(
        std::function<void(std::optional<std::int64_t>)> changed) = 0;
};

}  // namespace halvex
