#pragma once

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halvex::service {

struct User {
    std::int64_t id = 0;
    std::string name;
    std::string email;
};

// A host registered under the account that first presented it.
struct Mac {
    std::string id;  // lower-case UUID
    std::int64_t account = 0;
    std::string name;
    std::string fingerprint;  // 64 lower-case hexadecimal digits
};

// What an authorization code was issued for; redeemed once.
struct PendingCode {
    std::int64_t account = 0;
    std::string clientId;
    std::string redirectUri;
    std::string challenge;
    std::chrono::system_clock::time_point expires;
};

struct Tokens {
    std::string access;
    std::string refresh;
};

// Accounts, tokens and registered hosts of the development service. Tokens are kept only as their
// SHA-256 digests, in memory and in the state file, so a leaked state file grants nothing.
class ServiceState {
  public:
    ServiceState(std::vector<User> users, std::chrono::seconds tokenLifetime,
                 std::optional<std::filesystem::path> file);

    const std::vector<User>& users() const { return users_; }
    const User* user(std::int64_t id) const;
    std::chrono::seconds tokenLifetime() const { return tokenLifetime_; }

    std::string issueCode(PendingCode pending);
    // The code's record, removed whether or not the caller accepts it; nothing when unknown or expired.
    std::optional<PendingCode> takeCode(const std::string& code);

    Tokens issueTokens(std::int64_t account);
    // Rotates: the old refresh token stops working. Nothing when it is unknown.
    std::optional<Tokens> refresh(const std::string& refreshToken);
    void revoke(const std::string& token);
    // The account of an access token that has not expired.
    std::optional<std::int64_t> accountOf(const std::string& access) const;

    // Drops the codes and access tokens that expired by `now`.
    void sweep(std::chrono::system_clock::time_point now);

    const Mac* mac(const std::string& id) const;
    std::vector<Mac> macsOf(std::int64_t account) const;
    // Registers or updates the host; false when another account owns that identifier.
    bool registerMac(const Mac& mac);

  private:
    struct AccessRecord {
        std::int64_t account = 0;
        std::chrono::system_clock::time_point expires;
    };

    void load();
    void save() const;

    std::vector<User> users_;
    std::chrono::seconds tokenLifetime_;
    std::optional<std::filesystem::path> file_;
    std::map<std::string, PendingCode> codes_;
    std::map<std::string, AccessRecord> access_;
    std::map<std::string, std::int64_t> refresh_;
    std::map<std::string, Mac> macs_;
};

// URL-safe unpadded Base64 of `count` secure random bytes.
std::string randomToken(std::size_t count = 32);
// Lower-case hexadecimal SHA-256 of the text.
std::string digestHex(std::string_view text);

}  // namespace halvex::service
