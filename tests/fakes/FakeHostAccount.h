#pragma once

#include "app/host/HostAccount.h"

namespace halvex::test {

// The signed-in account; every `update` is a new profile value, even for the same account ID.
class FakeHostAccount : public HostAccount {
  public:
    explicit FakeHostAccount(std::optional<std::int64_t> id) : id_(id) {}

    void update(std::optional<std::int64_t> id) {
        id_ = id;
        changed_(id);
    }

    std::optional<std::int64_t> accountID() const override { return id_; }
    Subscription subscribeProfile(std::function<void(std::optional<std::int64_t>)> changed) override {
        return Subscription(changed_.connect(std::move(changed)));
    }

  private:
    std::optional<std::int64_t> id_;
    boost::signals2::signal<void(std::optional<std::int64_t>)> changed_;
};

}  // namespace halvex::test
