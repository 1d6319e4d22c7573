/*
 * Turns requests about accounts, tokens and hosts into calls on the store. Codes and tokens are
 * generated and hashed here: the store is handed only digests, and the plain value goes back to
 * the caller. Work given to the store may run on another thread and captures the coroutine's
 * locals by reference; they stay alive because the coroutine is suspended until that work is done.
 * Calls about one host go through `callFor` under its identifier, which keeps their order, and the
 * others through `call`. Development users are held in memory and looked up without the store.
 */
#include "tools/service/ServiceState.h"

#include <openssl/sha.h>

#include "app/base/Base64.h"
#include "app/base/SecureRandom.h"

namespace halvex::service {

namespace asio = boost::asio;

namespace {

using Clock = std::chrono::system_clock;

}  // namespace

// The default 32 bytes are 256 bits at 6 per character, so the token has 43 characters.
std::string randomToken(std::size_t count) {
    return Base64::encode(secureRandom(count), Base64::Alphabet::urlSafe, Base64::Padding::none);
}

// No salt is added, so the same token gives the same 64 characters again and its record can be
// found by them.
std::string digestHex(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (auto byte : digest) {
        // High half first: byte 0xA7 gives 10, "a", then 7, "7".
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

ServiceState::ServiceState(std::vector<User> users, std::chrono::seconds tokenLifetime,
                           std::chrono::seconds refreshLifetime, std::unique_ptr<ServiceStore> store)
    : users_(std::move(users)),
      tokenLifetime_(tokenLifetime),
      refreshLifetime_(refreshLifetime),
      store_(std::move(store)) {}

std::string normalEmail(std::string_view email) {
    auto start = email.find_first_not_of(" \t");
    auto end = email.find_last_not_of(" \t");
    std::string normal;
    // Text that is empty or all blanks has no start, and `substr` would throw on that position;
    // the result is then empty.
    if (start != std::string_view::npos) {
        for (char c : email.substr(start, end - start + 1)) {
            // Only ASCII letters are lowered, whatever the locale; bytes of other characters pass
            // unchanged.
            normal += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    return normal;
}

// The pointer leads into `users_`, so it must not outlive this object.
const User* ServiceState::developmentUser(std::int64_t id) const {
    for (const auto& user : users_) {
        if (user.id == id) {
            return &user;
        }
    }
    return nullptr;
}

// A development user wins over a database account of the same id, and is answered without waiting
// on the store.
asio::awaitable<std::optional<User>> ServiceState::profile(std::int64_t id) const {
    if (const auto* user = developmentUser(id)) {
        co_return *user;
    }
    auto found = co_await store_->call([&] { return store_->account(id); });
    if (!found) {
        co_return std::nullopt;
    }
    co_return User{found->id, found->name, found->email};
}

asio::awaitable<std::optional<Account>> ServiceState::account(std::int64_t id) const {
    co_return co_await store_->call([&] { return store_->account(id); });
}

asio::awaitable<std::optional<Account>> ServiceState::accountByEmail(std::string email) const {
    auto normal = normalEmail(email);
    co_return co_await store_->call([&] { return store_->accountByEmail(normal); });
}

asio::awaitable<void> ServiceState::signedIn(std::int64_t account) {
    auto now = Clock::now();
    co_await store_->call([&] { store_->signedIn(account, now); });
}

asio::awaitable<bool> ServiceState::useCodeStep(std::int64_t account, std::int64_t step) {
    co_return co_await store_->call([&] { return store_->useCodeStep(account, step); });
}

// The code is returned only once its digest is stored; if the store throws, the caller gets no
// code.
asio::awaitable<std::string> ServiceState::issueCode(PendingCode pending) {
    auto code = randomToken();
    auto digest = digestHex(code);
    co_await store_->call([&] { store_->addCode(digest, pending); });
    co_return code;
}

asio::awaitable<std::optional<PendingCode>> ServiceState::takeCode(std::string code) {
    auto digest = digestHex(code);
    auto pending = co_await store_->call([&] { return store_->takeCode(digest); });
    // Checked after the store has removed the record, so an expired code is used up too. A code
    // expiring exactly now counts as expired.
    if (!pending || pending->expires <= Clock::now()) {
        co_return std::nullopt;
    }
    co_return pending;
}

asio::awaitable<Tokens> ServiceState::issueTokens(std::int64_t account) {
    Tokens tokens{randomToken(), randomToken()};
    TokenDigests digests{digestHex(tokens.access), digestHex(tokens.refresh)};
    auto expires = Clock::now() + tokenLifetime_;
    co_await store_->call([&] { store_->addTokens(digests, account, expires); });
    co_return tokens;
}

// The new pair is made first because the store swaps old for new in one step; when it refuses, the
// pair is discarded.
asio::awaitable<std::optional<Tokens>> ServiceState::refresh(std::string refreshToken) {
    Tokens tokens{randomToken(), randomToken()};
    TokenDigests digests{digestHex(tokens.access), digestHex(tokens.refresh)};
    auto used = digestHex(refreshToken);
    auto now = Clock::now();
    auto expires = now + tokenLifetime_;
    // With a refresh lifetime of one hour, a call at 12:00 refuses a token last used before 11:00.
    auto unusedSince = now - refreshLifetime_;
    if (!co_await store_->call(
            [&] { return store_->rotate(used, digests, expires, now, unusedSince).has_value(); })) {
        co_return std::nullopt;
    }
    co_return tokens;
}

asio::awaitable<void> ServiceState::revoke(std::string token) {
    auto digest = digestHex(token);
    co_await store_->call([&] { store_->revoke(digest); });
}

asio::awaitable<std::optional<std::int64_t>> ServiceState::accountOf(std::string access) const {
    auto digest = digestHex(access);
    auto found = co_await store_->call([&] { return store_->access(digest); });
    // A record not marked `stored` holds only while its account is among the development users.
    if (!found || found->expires <= Clock::now() || (!found->stored && !developmentUser(found->account))) {
        co_return std::nullopt;
    }
    co_return found->account;
}

// Sharing the host's lane makes this read run after writes already asked for that host.
asio::awaitable<std::optional<Mac>> ServiceState::mac(std::string id) const {
    co_return co_await store_->callFor(id, [&] { return store_->mac(id); });
}

asio::awaitable<std::vector<Mac>> ServiceState::macsOf(std::int64_t account) const {
    co_return co_await store_->call([&] { return store_->macsOf(account); });
}

asio::awaitable<Registration> ServiceState::registerMac(Mac mac, std::size_t allowance) {
    auto now = Clock::now();
    co_return co_await store_->callFor(mac.id, [&] { return store_->registerMac(mac, allowance, now); });
}

asio::awaitable<void> ServiceState::seen(std::string id) {
    auto now = Clock::now();
    co_await store_->callFor(id, [&] { store_->seen(id, now); });
}

asio::awaitable<bool> ServiceState::removeMac(std::string id, std::int64_t account) {
    co_return co_await store_->callFor(id, [&] { return store_->removeMac(id, account); });
}

asio::awaitable<std::size_t> ServiceState::forgetUnseenMacs(Clock::time_point since) {
    co_return co_await store_->call([&] { return store_->forgetUnseenMacs(since); });
}

asio::awaitable<ServiceStore::Swept> ServiceState::sweep(Clock::time_point now) {
    // The same cutoff as in `refresh`, so the families swept are ones whose refresh would be
    // refused anyway.
    auto unusedSince = now - refreshLifetime_;
    co_return co_await store_->call([&] { return store_->sweep(now, unusedSince); });
}

asio::awaitable<std::vector<std::string>> ServiceState::lapsedAccess(std::vector<std::string> digests) const {
    // One instant for the whole batch, so every digest is judged against the same time.
    auto now = Clock::now();
    co_return co_await store_->call([&] { return store_->lapsedAccess(digests, now); });
}

}  // namespace halvex::service
