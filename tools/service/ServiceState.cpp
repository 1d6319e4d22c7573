#include "tools/service/ServiceState.h"

#include <openssl/sha.h>

#include "app/base/Base64.h"
#include "app/base/SecureRandom.h"

namespace halvex::service {

namespace {

using Clock = std::chrono::system_clock;

}  // namespace

std::string randomToken(std::size_t count) {
    return Base64::encode(secureRandom(count), Base64::Alphabet::urlSafe, Base64::Padding::none);
}

std::string digestHex(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (auto byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

ServiceState::ServiceState(std::vector<User> users, std::chrono::seconds tokenLifetime,
                           std::unique_ptr<ServiceStore> store)
    : users_(std::move(users)), tokenLifetime_(tokenLifetime), store_(std::move(store)) {}

const User* ServiceState::user(std::int64_t id) const {
    for (const auto& user : users_) {
        if (user.id == id) {
            return &user;
        }
    }
    return nullptr;
}

std::string ServiceState::issueCode(const PendingCode& pending) {
    auto code = randomToken();
    store_->addCode(digestHex(code), pending);
    return code;
}

std::optional<PendingCode> ServiceState::takeCode(const std::string& code) {
    auto pending = store_->takeCode(digestHex(code));
    if (!pending || pending->expires <= Clock::now()) {
        return std::nullopt;
    }
    return pending;
}

Tokens ServiceState::issueTokens(std::int64_t account) {
    Tokens tokens{randomToken(), randomToken()};
    store_->addTokens({digestHex(tokens.access), digestHex(tokens.refresh)}, account,
                      Clock::now() + tokenLifetime_);
    return tokens;
}

std::optional<Tokens> ServiceState::refresh(const std::string& refreshToken) {
    Tokens tokens{randomToken(), randomToken()};
    if (!store_->rotate(digestHex(refreshToken), {digestHex(tokens.access), digestHex(tokens.refresh)},
                        Clock::now() + tokenLifetime_)) {
        return std::nullopt;
    }
    return tokens;
}

void ServiceState::revoke(const std::string& token) {
    store_->revoke(digestHex(token));
}

std::optional<std::int64_t> ServiceState::accountOf(const std::string& access) const {
    auto found = store_->access(digestHex(access));
    if (!found || found->expires <= Clock::now() || !user(found->account)) {
        return std::nullopt;
    }
    return found->account;
}

std::optional<Mac> ServiceState::mac(const std::string& id) const {
    return store_->mac(id);
}

std::vector<Mac> ServiceState::macsOf(std::int64_t account) const {
    return store_->macsOf(account);
}

bool ServiceState::registerMac(const Mac& mac) {
    return store_->registerMac(mac);
}

ServiceStore::Swept ServiceState::sweep(Clock::time_point now) {
    return store_->sweep(now);
}

}  // namespace halvex::service
