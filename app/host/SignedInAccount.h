#pragma once

#include <memory>

#include "app/account/HalvexAccount.h"
#include "app/host/HostAccount.h"

namespace halvex {

// The signed-in HalvexAccount as availability sees it: the profile's account ID, its tokens and the
// service it signed in with.
class SignedInAccount final : public HostAccount {
  public:
    SignedInAccount(std::shared_ptr<HalvexAccount> account, HalvexService service)
        : account_(std::move(account)), service_(std::move(service)) {}

    std::optional<std::int64_t> accountID() const override;
    [[nodiscard]] Subscription subscribeProfile(
        std::function<void(std::optional<std::int64_t>)> changed) override;
    boost::asio::awaitable<std::string> access() override;
    void refused(const std::string& access) override { account_->refused(access); }
    std::string message() const override { return account_->message.get(); }
    HalvexSocketRequest socket(std::string_view path, std::string access,
                               HalvexService::QueryItems query) const override;

    const std::shared_ptr<HalvexAccount>& account() const { return account_; }

  private:
    std::shared_ptr<HalvexAccount> account_;
    HalvexService service_;
};

}  // namespace halvex
