#pragma once

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <map>
#include <optional>

namespace halvex::service {

// Token buckets for one kind of request, one per client address. There is none shared by all addresses:
// guessers from many addresses would empty it and lock out everyone else.
class RequestRate {
  public:
    using Clock = std::chrono::steady_clock;
    struct Bucket {
        double burst = 0;
        Clock::duration refill{};  // the time one request's token takes to come back
    };

    explicit RequestRate(Bucket perAddress);

    // Nothing when the request from `address` may go on; otherwise the whole seconds to wait before asking
    // again. A refused request takes no token.
    std::optional<std::chrono::seconds> refuse(const boost::asio::ip::address& address,
                                               Clock::time_point now);
    // Forgets the addresses whose buckets have filled up again.
    void forgetRested(Clock::time_point now);

  private:
    struct Level {
        double tokens = 0;
        Clock::time_point updated;
    };

    static double tokensOf(const Bucket& bucket, const Level& level, Clock::time_point now);
    static std::chrono::seconds waitFor(const Bucket& bucket, double tokens);

    Bucket perAddress_;
    std::map<boost::asio::ip::address, Level> byAddress_;
};

}  // namespace halvex::service
