#pragma once

#include <functional>
#include <vector>

#include "app/account/HalvexAccount.h"
#include "app/base/Observable.h"
#include "app/host/Host.h"

namespace halvex {

// Calls `changed` after any observable of the host, the account or the file exchange that the window shows
// has changed. Subscriptions end with the object.
class HostObservation {
  public:
    HostObservation(Host& host, HalvexAccount& account, std::function<void()> changed);

  private:
    // Any observable: the account's and the file exchange's own, or the host's read-only ones.
    template <typename Watched>
    void watch(Watched& observable) {
        subscriptions_.emplace_back(observable.subscribe([this](const auto&) { changed_(); }, true));
    }

    std::function<void()> changed_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace halvex
