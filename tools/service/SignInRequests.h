#pragma once

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "tools/service/ServiceRecords.h"

namespace halvex::service {

// A sign-in page waiting for its form: what the client asked for, and how far the person got.
struct SignInRequest {
    PendingCode pending;
    std::string state;
    // Shown in the page's form and set as its cookie: a form posted from elsewhere carries neither.
    std::string csrf;
    boost::asio::ip::address address;
    // The account whose password was right, waiting for its second factor's code.
    std::optional<std::int64_t> passwordAccepted;
    std::chrono::steady_clock::time_point expires;
};

// The sign-in pages waiting for their form, few per client address and bounded overall, each for a few
// minutes: a flood of sign-in addresses replaces its own oldest pages and takes a bounded amount of memory.
class SignInRequests {
  public:
    using Clock = std::chrono::steady_clock;

    SignInRequests(std::size_t perAddress, std::size_t overall, Clock::duration lifetime);

    // Keeps `request` (its expiry set here) under a new identifier, which is returned; the oldest request of
    // its address, or of all, makes room when either is full.
    std::string add(SignInRequest request, Clock::time_point now);
    // Nothing when unknown or expired. The pointer is valid until the next call that adds or removes.
    SignInRequest* find(const std::string& id, Clock::time_point now);
    void remove(const std::string& id);
    // Forgets the expired requests; how many.
    std::size_t sweep(Clock::time_point now);
    std::size_t size() const { return byId_.size(); }

  private:
    struct Kept {
        SignInRequest request;
        std::uint64_t serial = 0;
    };

    std::size_t perAddress_;
    std::size_t overall_;
    Clock::duration lifetime_;
    std::uint64_t serial_ = 0;
    std::map<std::string, Kept> byId_;
    // Identifiers oldest first, overall and by address.
    std::map<std::uint64_t, std::string> order_;
    std::map<boost::asio::ip::address, std::deque<std::string>> byAddress_;
};

}  // namespace halvex::service
