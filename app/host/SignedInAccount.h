#pragma once

#include <memory>

#include "app/account/HalvexAccount.h"
#include "app/host/HostAccount.h"

namespace halvex {

// The signed-in HalvexAccount as availability sees it: the profile's account ID.
class SignedInAccount final : public HostAccount {
  public:
    explicit SignedInAccount(std::shared_ptr<HalvexAccount> account) : account_(std::move(account)) {}

    std::optional<std::int64_t> accountID() const override;
    [[nodiscard]] Subscription subscribeProfile(
        std::function<void(std::optional<std::int64_t>)> changed) override;

    const std::shared_ptr<HalvexAccount>& account() const { return account_; }

  private:
    std::shared_ptr<HalvexAccount> account_;
};

}  // namespace halvex
