#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/service/ServiceRecords.h"
#include "tools/service/ServiceStore.h"

namespace halvex::service {

struct Tokens {
    std::string access;
    std::string refresh;
};

// Accounts, tokens and registered hosts of the service over its store. Codes and tokens are kept only as
// their SHA-256 digests, so a leaked database grants nothing.
class ServiceState {
  public:
    // A refresh token not used for `refreshLifetime` ends its family.
    ServiceState(std::vector<User> users, std::chrono::seconds tokenLifetime,
                 std::chrono::seconds refreshLifetime, std::unique_ptr<ServiceStore> store);

    // The development accounts given with --user, which sign in only where the page answers at once.
    const std::vector<User>& developmentUsers() const { return users_; }
    const User* developmentUser(std::int64_t id) const;
    // The account's name and e-mail, whether it is a development account or one of the database's.
    boost::asio::awaitable<std::optional<User>> profile(std::int64_t id) const;
    boost::asio::awaitable<std::optional<Account>> account(std::int64_t id) const;
    // `email` as given; its case does not matter.
    boost::asio::awaitable<std::optional<Account>> accountByEmail(std::string email) const;
    boost::asio::awaitable<void> signedIn(std::int64_t account);
    boost::asio::awaitable<bool> useCodeStep(std::int64_t account, std::int64_t step);
    std::chrono::seconds tokenLifetime() const { return tokenLifetime_; }
    std::optional<ServiceStore::Fault> storeFault() { return store_->fault(); }

    // Each call below waits on the store, resuming on the caller's executor.
    boost::asio::awaitable<std::string> issueCode(PendingCode pending);
    // The code's record, removed whether or not the caller accepts it; nothing when unknown or expired.
    boost::asio::awaitable<std::optional<PendingCode>> takeCode(std::string code);

    boost::asio::awaitable<Tokens> issueTokens(std::int64_t account);
    // Rotates: the old refresh token stops working. Nothing when it is unknown or unused for too long, or
    // when it was rotated already, which revokes its family.
    boost::asio::awaitable<std::optional<Tokens>> refresh(std::string refreshToken);
    boost::asio::awaitable<void> revoke(std::string token);
    // Those of the access tokens' digests that no longer hold: revoked, or expired.
    boost::asio::awaitable<std::vector<std::string>> lapsedAccess(std::vector<std::string> digests) const;
    // The account of an access token that has not expired.
    boost::asio::awaitable<std::optional<std::int64_t>> accountOf(std::string access) const;

    boost::asio::awaitable<std::optional<Mac>> mac(std::string id) const;
    boost::asio::awaitable<std::vector<Mac>> macsOf(std::int64_t account) const;
    // Registers the host as one of at most `allowance` of its account, or renames it; seen now.
    boost::asio::awaitable<Registration> registerMac(Mac mac, std::size_t allowance);
    boost::asio::awaitable<void> seen(std::string id);
    // False when the account has no computer of that identifier.
    boost::asio::awaitable<bool> removeMac(std::string id, std::int64_t account);
    boost::asio::awaitable<std::size_t> forgetUnseenMacs(std::chrono::system_clock::time_point since);

    // Drops the codes and access tokens that expired by `now`.
    boost::asio::awaitable<ServiceStore::Swept> sweep(std::chrono::system_clock::time_point now);

  private:
    std::vector<User> users_;
    std::chrono::seconds tokenLifetime_;
    std::chrono::seconds refreshLifetime_;
    std::unique_ptr<ServiceStore> store_;
};

// An e-mail address as accounts keep it: without surrounding blanks, in lower case.
std::string normalEmail(std::string_view email);

// URL-safe unpadded Base64 of `count` secure random bytes.
std::string randomToken(std::size_t count = 32);
// Lower-case hexadecimal SHA-256 of the text.
std::string digestHex(std::string_view text);

}  // namespace halvex::service
