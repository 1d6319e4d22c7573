#pragma once

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <string>
#include <vector>

#include "app/base/RemoteError.h"
#include "app/host/HostAccount.h"

namespace halvex::test {

// The signed-in account; every `update` is a new profile value, even for the same account ID. Without a
// `service` its token requests wait until cancelled (as with no network), so presence stays preparing.
class FakeHostAccount : public HostAccount {
  public:
    explicit FakeHostAccount(std::optional<std::int64_t> id) : id_(id) {}

    void update(std::optional<std::int64_t> id) {
        id_ = id;
        changed_(id);
    }

    // The profile is gone without a notification yet, as when a sign-out races a presence failure.
    void forget() { id_ = std::nullopt; }

    std::optional<std::int64_t> accountID() const override { return id_; }
    Subscription subscribeProfile(std::function<void(std::optional<std::int64_t>)> changed) override {
        return Subscription(changed_.connect(std::move(changed)));
    }

    boost::asio::awaitable<std::string> access() override {
        ++tokenRequests;
        if (tokenFails) {
            throw RemoteError::unavailable("Sem token.");
        }
        if (!service) {
            boost::asio::steady_timer never(co_await boost::asio::this_coro::executor,
                                            boost::asio::steady_timer::time_point::max());
            co_await never.async_wait(boost::asio::use_awaitable);
        }
        co_return "token-" + std::to_string(tokenRequests);
    }

    void refused(const std::string& access) override { refusedTokens.push_back(access); }
    std::string message() const override { return accountMessage; }

    HalvexSocketRequest socket(std::string_view path, std::string access,
                               HalvexService::QueryItems query) const override {
        if (!service) {
            throw RemoteError::unavailable("Sem serviço.");
        }
        return service->socket(path, std::move(access), std::move(query));
    }

    // Where the sockets go; none keeps every token request waiting.
    std::optional<HalvexService> service;
    bool tokenFails = false;
    int tokenRequests = 0;
    std::vector<std::string> refusedTokens;
    std::string accountMessage;

  private:
    std::optional<std::int64_t> id_;
    boost::signals2::signal<void(std::optional<std::int64_t>)> changed_;
};

}  // namespace halvex::test
