/*
 * Tracks open sockets by token digest: each Held enters itself in the owner's set and leaves it
 * when destroyed, so the owner must outlive it. There is no lock, so calls must not overlap.
 */
#include "tools/service/TokenSockets.h"

#include <utility>

namespace halvex::service {

TokenSockets::Held::Held(TokenSockets& owner, std::string digest, std::function<void()> end)
    : owner_(owner), digest_(std::move(digest)), end_(std::move(end)) {
    owner_.held_.insert(this);
}

TokenSockets::Held::~Held() {
    owner_.held_.erase(this);
}

std::shared_ptr<TokenSockets::Held> TokenSockets::hold(std::string digest, std::function<void()> end) {
    return std::make_shared<Held>(*this, std::move(digest), std::move(end));
}

std::vector<std::string> TokenSockets::digests() const {
    std::set<std::string> unique;
    for (const auto* held : held_) {
        unique.insert(held->digest_);
    }
    return {unique.begin(), unique.end()};
}

void TokenSockets::end(const std::vector<std::string>& lapsed) {
    std::set<std::string> gone(lapsed.begin(), lapsed.end());
    std::vector<std::function<void()>> ends;
    for (auto* held : held_) {
        // Taking the function out leaves it empty, so a place that is still held when its digest
        // lapses again is not closed twice.
        if (gone.contains(held->digest_) && held->end_) {
            ends.push_back(std::exchange(held->end_, nullptr));
        }
    }
    // Ending a socket may release its place, which changes the set: called once the walk is done.
    for (auto& close : ends) {
        close();
    }
}

}  // namespace halvex::service
