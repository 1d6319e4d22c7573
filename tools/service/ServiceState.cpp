#include "tools/service/ServiceState.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <openssl/sha.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/base/Base64.h"
#include "app/base/Json.h"
#include "app/base/SecureRandom.h"

namespace halvex::service {

namespace {

using Clock = std::chrono::system_clock;

std::int64_t secondsOf(Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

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
                           std::optional<std::filesystem::path> file)
    : users_(std::move(users)), tokenLifetime_(tokenLifetime), file_(std::move(file)) {
    if (file_ && std::filesystem::exists(*file_)) {
        load();
    }
}

const User* ServiceState::user(std::int64_t id) const {
    for (const auto& user : users_) {
        if (user.id == id) {
            return &user;
        }
    }
    return nullptr;
}

std::string ServiceState::issueCode(PendingCode pending) {
    auto code = randomToken();
    codes_[digestHex(code)] = std::move(pending);
    return code;
}

std::optional<PendingCode> ServiceState::takeCode(const std::string& code) {
    auto found = codes_.find(digestHex(code));
    if (found == codes_.end()) {
        return std::nullopt;
    }
    auto pending = std::move(found->second);
    codes_.erase(found);
    if (pending.expires <= Clock::now()) {
        return std::nullopt;
    }
    return pending;
}

Tokens ServiceState::issueTokens(std::int64_t account) {
    Tokens tokens{randomToken(), randomToken()};
    access_[digestHex(tokens.access)] = {account, Clock::now() + tokenLifetime_};
    refresh_[digestHex(tokens.refresh)] = account;
    save();
    return tokens;
}

std::optional<Tokens> ServiceState::refresh(const std::string& refreshToken) {
    auto found = refresh_.find(digestHex(refreshToken));
    if (found == refresh_.end()) {
        return std::nullopt;
    }
    auto account = found->second;
    refresh_.erase(found);
    return issueTokens(account);
}

void ServiceState::revoke(const std::string& token) {
    auto digest = digestHex(token);
    access_.erase(digest);
    refresh_.erase(digest);
    save();
}

std::optional<std::int64_t> ServiceState::accountOf(const std::string& access) const {
    auto found = access_.find(digestHex(access));
    if (found == access_.end() || found->second.expires <= Clock::now() || !user(found->second.account)) {
        return std::nullopt;
    }
    return found->second.account;
}

void ServiceState::sweep(Clock::time_point now) {
    std::erase_if(codes_, [&](const auto& entry) { return entry.second.expires <= now; });
    if (std::erase_if(access_, [&](const auto& entry) { return entry.second.expires <= now; }) > 0) {
        save();
    }
}

const Mac* ServiceState::mac(const std::string& id) const {
    auto found = macs_.find(id);
    return found == macs_.end() ? nullptr : &found->second;
}

std::vector<Mac> ServiceState::macsOf(std::int64_t account) const {
    std::vector<Mac> owned;
    for (const auto& [id, mac] : macs_) {
        if (mac.account == account) {
            owned.push_back(mac);
        }
    }
    return owned;
}

bool ServiceState::registerMac(const Mac& mac) {
    auto found = macs_.find(mac.id);
    if (found != macs_.end() && found->second.account != mac.account) {
        return false;
    }
    macs_[mac.id] = mac;
    save();
    return true;
}

void ServiceState::load() {
    std::ifstream in(*file_);
    std::stringstream text;
    text << in.rdbuf();
    try {
        auto parsed = json::parse(text.str());
        const auto& root = json::object(parsed, "the state");
        for (const auto& entry : json::required(root, "access").as_array()) {
            const auto& record = json::object(entry, "an access token");
            access_[json::requiredString(record, "digest")] = {
                json::requiredInteger<std::int64_t>(record, "account"),
                Clock::time_point(
                    std::chrono::seconds(json::requiredInteger<std::int64_t>(record, "expires")))};
        }
        for (const auto& entry : json::required(root, "refresh").as_array()) {
            const auto& record = json::object(entry, "a refresh token");
            refresh_[json::requiredString(record, "digest")] =
                json::requiredInteger<std::int64_t>(record, "account");
        }
        for (const auto& entry : json::required(root, "macs").as_array()) {
            const auto& record = json::object(entry, "a host");
            Mac mac{json::requiredString(record, "id"),
                    json::requiredInteger<std::int64_t>(record, "account"),
                    json::requiredString(record, "name"), json::requiredString(record, "fingerprint")};
            macs_[mac.id] = mac;
        }
    } catch (const std::exception& error) {
        throw std::runtime_error("the state file " + file_->string() + " is not usable: " + error.what());
    }
}

void ServiceState::save() const {
    if (!file_) {
        return;
    }
    boost::json::array access, refresh, macs;
    for (const auto& [digest, record] : access_) {
        access.push_back(
            {{"digest", digest}, {"account", record.account}, {"expires", secondsOf(record.expires)}});
    }
    for (const auto& [digest, account] : refresh_) {
        refresh.push_back({{"digest", digest}, {"account", account}});
    }
    for (const auto& [id, mac] : macs_) {
        macs.push_back(
            {{"id", mac.id}, {"account", mac.account}, {"name", mac.name}, {"fingerprint", mac.fingerprint}});
    }
    boost::json::object root{{"access", access}, {"refresh", refresh}, {"macs", macs}};
    auto temporary = *file_;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << json::serialize(root);
    }
    std::filesystem::rename(temporary, *file_);
}

}  // namespace halvex::service
