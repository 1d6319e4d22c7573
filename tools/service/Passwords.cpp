/*
 * Hashes and checks passwords with libsodium. The slow comparison runs on threads_, and the
 * waiting coroutine resumes on its own executor, so other requests go on meanwhile. A check
 * without a stored hash is made against dummy_, and refusal() judges a new password before it is
 * hashed.
 */
#include "tools/service/Passwords.h"

#include <sodium.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <stdexcept>

#include "tools/service/ServiceState.h"

namespace halvex::service {

namespace asio = boost::asio;

Passwords::Passwords() {
    // Negative means failure; 1 only says that libsodium was already started.
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium could not start");
    }
    // Made by the same hash(), so comparing with it costs as much as with a real one.
    dummy_ = hash(randomToken());
}

std::string Passwords::hash(std::string_view password) {
    char text[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(text, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        throw std::runtime_error("the password could not be hashed: not enough memory");
    }
    // The text is NUL-terminated and carries its own salt and limits, so matches() needs nothing
    // else.
    return text;
}

bool Passwords::matches(const std::string& hash, std::string_view password) {
    // Stored text too long for libsodium's format is refused before verifying.
    return hash.size() < crypto_pwhash_STRBYTES &&
           crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

asio::awaitable<bool> Passwords::check(std::optional<std::string> hash, std::string password) {
    bool known = hash.has_value();
    auto checked = hash.value_or(dummy_);
    // Tracked work keeps the io_context from running dry while the hash is computed elsewhere.
    auto resumed =
        asio::prefer(co_await asio::this_coro::executor, asio::execution::outstanding_work.tracked);
    auto matched = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(
        [&](auto handler) {
            // The references stay valid because the coroutine, which owns both strings, resumes
            // only after the comparison.
            asio::post(threads_, [&, resumed, handler = std::move(handler)]() mutable {
                bool result = matches(checked, password);
                asio::post(resumed,
                           [handler = std::move(handler), result]() mutable { std::move(handler)(result); });
            });
        },
        asio::use_awaitable);
    sodium_memzero(password.data(), password.size());
    // Without a stored hash the answer is false, even if the dummy matched.
    co_return known&& matched;
}

std::optional<std::string> Passwords::refusal(std::string_view password) {
    if (password.size() < 8) {
        return "a password needs at least 8 characters";
    }
    // Sizes are in bytes: 1024 passes, 1025 does not.
    if (password.size() > 1024) {
        return "a password takes at most 1024 bytes";
    }
    if (password.find_first_of("\r\n") != std::string_view::npos) {
        return "a password holds no line break";
    }
    return std::nullopt;
}

}  // namespace halvex::service
