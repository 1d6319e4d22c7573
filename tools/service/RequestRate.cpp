#include "tools/service/RequestRate.h"

#include <algorithm>
#include <cmath>

namespace halvex::service {

RequestRate::RequestRate(Bucket perAddress) : perAddress_(perAddress) {}

double RequestRate::tokensOf(const Bucket& bucket, const Level& level, Clock::time_point now) {
    auto earned = std::chrono::duration<double>(now - level.updated) / bucket.refill;
    return std::min(bucket.burst, level.tokens + std::max(0.0, earned));
}

std::chrono::seconds RequestRate::waitFor(const Bucket& bucket, double tokens) {
    auto wait = std::chrono::duration<double>(bucket.refill) * (1.0 - tokens);
    return std::chrono::seconds(std::max<long>(1, static_cast<long>(std::ceil(wait.count()))));
}

std::optional<std::chrono::seconds> RequestRate::refuse(const boost::asio::ip::address& address,
                                                        Clock::time_point now) {
    auto found = byAddress_.try_emplace(address, Level{perAddress_.burst, now}).first;
    auto mine = tokensOf(perAddress_, found->second, now);
    if (mine < 1.0) {
        return waitFor(perAddress_, mine);
    }
    found->second = {mine - 1.0, now};
    return std::nullopt;
}

void RequestRate::forgetRested(Clock::time_point now) {
    std::erase_if(byAddress_, [&](const auto& entry) {
        return tokensOf(perAddress_, entry.second, now) >= perAddress_.burst;
    });
}

}  // namespace halvex::service
