#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/service/ServiceRecords.h"

namespace halvex::service {

// Where the service keeps what must outlive a restart: registered hosts, and authorization codes, access and
// refresh tokens as their digests only. Every write is durable when the call returns.
class ServiceStore {
  public:
    using Time = std::chrono::system_clock::time_point;
    struct Swept {
        std::size_t codes = 0;
        std::size_t accessTokens = 0;
    };

    virtual ~ServiceStore() = default;

    virtual void addCode(const std::string& digest, const PendingCode& pending) = 0;
    // The code's record, removed; nothing when unknown.
    virtual std::optional<PendingCode> takeCode(const std::string& digest) = 0;

    virtual void addTokens(const TokenDigests& tokens, std::int64_t account, Time expires) = 0;
    // Replaces the refresh token `used` by `tokens` in one step; the account, or nothing when `used` is
    // unknown.
    virtual std::optional<std::int64_t> rotate(const std::string& used, const TokenDigests& tokens,
                                               Time expires) = 0;
    virtual std::optional<AccessRecord> access(const std::string& digest) = 0;
    // Forgets the access or refresh token of that digest.
    virtual void revoke(const std::string& digest) = 0;

    virtual std::optional<Mac> mac(const std::string& id) = 0;
    virtual std::vector<Mac> macsOf(std::int64_t account) = 0;
    // Registers or updates the host; false when another account owns that identifier.
    virtual bool registerMac(const Mac& mac) = 0;

    // Removes the codes and access tokens that expired by `now`.
    virtual Swept sweep(Time now) = 0;
};

}  // namespace halvex::service
