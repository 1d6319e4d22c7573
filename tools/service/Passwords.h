#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace halvex::service {

// Argon2id password hashes (libsodium's crypto_pwhash_str with its interactive limits), worked out on
// threads of their own: each takes tens of milliseconds and 64 MiB, which the thread serving the sockets
// cannot spare. Two at once bound the memory they take, whatever the number of sign-ins asked.
class Passwords {
  public:
    Passwords();
    Passwords(const Passwords&) = delete;
    Passwords& operator=(const Passwords&) = delete;

    // The hash's text; std::runtime_error when the memory it needs is not there.
    static std::string hash(std::string_view password);
    // Whether `password` matches `hash`, compared in constant time; false for a text that is no hash.
    static bool matches(const std::string& hash, std::string_view password);

    // `matches` on one of the threads, resuming the caller on its executor. Without a hash (an unknown
    // e-mail), a hash of a password nobody knows is checked instead, so that the answer takes as long.
    boost::asio::awaitable<bool> check(std::optional<std::string> hash, std::string password);

    // A password of an account: at least 8 characters, at most 1024 bytes, no line breaks; the reason
    // otherwise.
    static std::optional<std::string> refusal(std::string_view password);

  private:
    std::string dummy_;
    boost::asio::thread_pool threads_{2};
};

}  // namespace halvex::service
