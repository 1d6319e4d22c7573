/*
 * Answers the host's account questions from the signed-in account and its service, reducing the
 * profile to its ID.
 */
#include "app/host/SignedInAccount.h"

namespace halvex {

std::optional<std::int64_t> SignedInAccount::accountID() const {
    const auto& profile = account_->profile.get();
    return profile ? std::optional(profile->id) : std::nullopt;
}

Subscription SignedInAccount::subscribeProfile(std::function<void(std::optional<std::int64_t>)> changed) {
    return account_->profile.subscribe(
        [changed = std::move(changed)](const std::optional<HalvexProfile>& profile) {
            // A profile that goes away is passed on as none, so the subscriber hears of that too.
            changed(profile ? std::optional(profile->id) : std::nullopt);
        },
        true);
}

boost::asio::awaitable<std::string> SignedInAccount::access() {
    // The coroutine holds its own reference, so the account outlives the wait even if this object
    // goes first.
    auto account = account_;
    co_return co_await account->access();
}

HalvexSocketRequest SignedInAccount::socket(std::string_view path, std::string access,
                                            HalvexService::QueryItems query) const {
    return service_.socket(path, std::move(access), std::move(query));
}

}  // namespace halvex
