#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace halvex::service {

// Back-off after failed sign-ins, kept by a key (a client address, an e-mail): the first `allowed` failures
// in a row cost nothing, then each one doubles the wait before the next attempt, from one second to
// `longest`. An attempt is counted as a failure when it starts, so that attempts made at once cannot get
// past the count; a success takes it back. A key that failed nothing for `longest` is forgotten.
class SignInLimits {
  public:
    using Clock = std::chrono::steady_clock;

    SignInLimits(int allowed, std::chrono::seconds longest, std::size_t keys);

    // Nothing when an attempt for `key` may go on, which is then counted; otherwise the whole seconds to
    // wait. `burst` is set when this attempt begins a back-off, the moment to tell the operator.
    std::optional<std::chrono::seconds> attempt(const std::string& key, Clock::time_point now, bool& burst);
    // The attempt just counted succeeded; `forget` clears the key's failures altogether.
    void succeeded(const std::string& key, bool forget);
    void forgetRested(Clock::time_point now);

  private:
    struct Failures {
        int count = 0;
        Clock::time_point until;
        Clock::time_point last;
    };

    int allowed_;
    std::chrono::seconds longest_;
    std::size_t keys_;
    std::map<std::string, Failures> byKey_;
};

}  // namespace halvex::service
