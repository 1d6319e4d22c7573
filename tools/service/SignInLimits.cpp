/*
 * Counts attempts per key and turns the count into a wait that doubles up to a ceiling. attempt
 * counts before the outcome is known, so a sign-in that works has to be followed by succeeded,
 * which takes that count back or drops the key. Nothing here locks, so calls on one object must
 * not overlap.
 */
#include "tools/service/SignInLimits.h"

#include <algorithm>

namespace halvex::service {

SignInLimits::SignInLimits(int allowed, std::chrono::seconds longest, std::size_t keys)
    : allowed_(allowed), longest_(longest), keys_(keys) {}

std::optional<std::chrono::seconds> SignInLimits::attempt(const std::string& key, Clock::time_point now,
                                                          bool& burst) {
    burst = false;
    auto found = byKey_.find(key);
    if (found == byKey_.end()) {
        if (byKey_.size() >= keys_) {
            forgetRested(now);
        }
        if (byKey_.size() >= keys_) {
            // Full of keys failing at once: this one waits as long as any could.
            return longest_;
        }
        found = byKey_.emplace(key, Failures{}).first;
    }
    auto& failures = found->second;
    // An attempt refused here changes neither the count nor the deadline, so asking too early does
    // not lengthen the wait.
    if (now < failures.until) {
        return std::max(std::chrono::seconds(1),
                        std::chrono::ceil<std::chrono::seconds>(failures.until - now));
    }
    ++failures.count;
    failures.last = now;
    if (failures.count >= allowed_) {
        // With allowed_ at 5, the fifth counted attempt sets 1 second and the seventh 4; the cap
        // of 20 keeps the shift in range before longest_ applies.
        auto doublings = std::min(failures.count - allowed_, 20);
        failures.until = now + std::min<Clock::duration>(std::chrono::seconds(1LL << doublings), longest_);
        burst = failures.count == allowed_;
    }
    return std::nullopt;
}

void SignInLimits::succeeded(const std::string& key, bool forget) {
    auto found = byKey_.find(key);
    if (found == byKey_.end()) {
        return;
    }
    if (forget || --found->second.count <= 0) {
        byKey_.erase(found);
        return;
    }
    if (found->second.count < allowed_) {
        found->second.until = {};
    }
}

void SignInLimits::forgetRested(Clock::time_point now) {
    std::erase_if(byKey_, [&](const auto& entry) {
        return now >= entry.second.until && now - entry.second.last >= longest_;
    });
}

}  // namespace halvex::service
