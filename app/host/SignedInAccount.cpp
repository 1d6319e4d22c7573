#include "app/host/SignedInAccount.h"

namespace halvex {

std::optional<std::int64_t> SignedInAccount::accountID() const {
    const auto& profile = account_->profile.get();
    return profile ? std::optional(profile->id) : std::nullopt;
}

Subscription SignedInAccount::subscribeProfile(std::function<void(std::optional<std::int64_t>)> changed) {
    return account_->profile.subscribe(
        [changed = std::move(changed)](const std::optional<HalvexProfile>& profile) {
            changed(profile ? std::optional(profile->id) : std::nullopt);
        },
        true);
}

}  // namespace halvex
