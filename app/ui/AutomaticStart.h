#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/base/Executors.h"
#include "app/ui/HostAppDelegate.h"

namespace halvex {

// Granting the last permission or signing in makes this computer available without a click: whenever
// `readyAccountID` (the signed-in account while both permissions are granted) becomes present, and once at
// creation, `start` runs unless the user paused availability.
class AutomaticStart {
  public:
    AutomaticStart(Executors executors, std::shared_ptr<Host> host, std::shared_ptr<SignedInAccount> account);

    std::optional<std::int64_t> readyAccountID() const;

  private:
    void check();
    void startUnlessPaused();

    Executors executors_;
    std::shared_ptr<Host> host_;
    std::shared_ptr<SignedInAccount> account_;
    std::optional<std::int64_t> ready_;
    std::vector<Subscription> subscriptions_;
    Task start_;
};

}  // namespace halvex
