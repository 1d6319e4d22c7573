#include "app/ui/AutomaticStart.h"

namespace halvex {

namespace asio = boost::asio;

AutomaticStart::AutomaticStart(Executors executors, std::shared_ptr<Host> host,
                               std::shared_ptr<SignedInAccount> account)
    : executors_(std::move(executors)), host_(std::move(host)), account_(std::move(account)) {
    auto changed = [this](const auto&) { check(); };
    subscriptions_.emplace_back(host_->screenRecordingAllowed.subscribe(changed, true));
    subscriptions_.emplace_back(host_->inputControlAllowed.subscribe(changed, true));
    subscriptions_.emplace_back(account_->account()->profile.subscribe(changed, true));
    ready_ = readyAccountID();
    if (ready_) {
        startUnlessPaused();
    }
}

std::optional<std::int64_t> AutomaticStart::readyAccountID() const {
    if (!*host_->screenRecordingAllowed || !*host_->inputControlAllowed) {
        return std::nullopt;
    }
    return account_->accountID();
}

void AutomaticStart::check() {
    auto ready = readyAccountID();
    if (ready == ready_) {
        return;
    }
    ready_ = ready;
    if (ready) {
        startUnlessPaused();
    }
}

void AutomaticStart::startUnlessPaused() {
    // Out of the observer's notification: start subscribes to the very profile that is being delivered.
    start_ = Task::spawn(
        executors_.main,
        [](std::weak_ptr<Host> weak, std::shared_ptr<SignedInAccount> account) -> asio::awaitable<void> {
            auto host = weak.lock();
            if (host && !host->availabilityPaused) {
                host->start(account);
            }
            co_return;
        }(host_, account_),
        "automaticStart");
}

}  // namespace halvex
