#include "tools/service/RequestRate.h"

#include <algorithm>
#include <cmath>

namespace halvex::service {

RequestRate::RequestRate(Bucket perAddress, Bucket overall)
    : perAddress_(perAddress), overall_(overall), all_{overall.burst, Clock::time_point()} {}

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
    auto [found, added] = byAddress_.try_emplace(address, Level{perAddress_.burst, now});
    auto mine = tokensOf(perAddress_, found->second, now);
    auto everyone = tokensOf(overall_, all_, now);
    if (mine < 1.0 || everyone < 1.0) {
        return std::max(mine < 1.0 ? waitFor(perAddress_, mine) : std::chrono::seconds(0),
                        everyone < 1.0 ? waitFor(overall_, everyone) : std::chrono::seconds(0));
    }
    found->second = {mine - 1.0, now};
    all_ = {everyone - 1.0, now};
    return std::nullopt;
}

void RequestRate::forgetRested(Clock::time_point now) {
    std::erase_if(byAddress_, [&](const auto& entry) {
        return tokensOf(perAddress_, entry.second, now) >= perAddress_.burst;
    });
}

}  // namespace halvex::service
