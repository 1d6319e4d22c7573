#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/account/HalvexGrant.h"
#include "app/account/HalvexProfile.h"
#include "app/account/HalvexSocketRequest.h"
#include "app/base/Executors.h"

namespace halvex {

// The HTTP client of the Halvex OS account service. Holds no tokens. Every request runs on a strand of
// the I/O executor; only its result comes back to the awaiting coroutine. Failures with a user text are
// HalvexAuthError or RemoteError; decoding failures (JsonError) and other I/O errors pass on unchanged.
class HalvexService {
  public:
    using Fields = std::map<std::string, std::string>;
    using QueryItems = std::vector<std::pair<std::string, std::string>>;

    struct Durations {
        // Covers resolving, connecting, sending and receiving of one request.
        std::chrono::steady_clock::duration request = std::chrono::seconds(12);
        // One second of a "Retry-After" answer.
        std::chrono::steady_clock::duration retrySecond = std::chrono::seconds(1);
    };

    static constexpr std::string_view defaultIssuer = "http://127.0.0.1:8765";
    static constexpr std::string_view scope = "os.profile.get offline_access";

    // `issuer` must be an absolute "http" or "https" address with a host; RemoteError unavailable otherwise.
    HalvexService(Executor io, std::string_view issuer);
    HalvexService(Executor io, std::string_view issuer, Durations durations);

    // The production instance: the `--service` option, else the "servicoHalvex" setting, else the
    // development service's default address.
    static HalvexService live(Executor io, std::optional<std::string> option,
                              std::optional<std::string> setting);

    const boost::urls::url& issuer() const { return issuer_; }
    // The issuer's scheme and host with the path "/halvex-remote".
    const boost::urls::url& relay() const { return relay_; }
    std::string clientIdentifier() const;
    std::string redirectAddress() const;
    std::string resource() const;

    // The browser address of the sign-in, with the S256 challenge of `verifier`.
    std::string authorizationURL(std::string_view state, std::string_view verifier) const;
    // Unpadded URL-safe Base64 of the SHA-256 of the verifier (RFC 7636 S256).
    static std::string challenge(std::string_view verifier);

    boost::asio::awaitable<HalvexGrant> redeem(std::string code, std::string verifier) const;
    // Adds the resource and the client identifier to `fields` and posts them to the token endpoint.
    boost::asio::awaitable<HalvexGrant> grant(Fields fields) const;
    // Never fails.
    boost::asio::awaitable<void> revoke(std::string token) const;
    boost::asio::awaitable<HalvexProfile> account(std::string access) const;

    HalvexSocketRequest socket(std::string_view path, std::optional<std::string> access = std::nullopt,
                               QueryItems query = {}) const;

  private:
    // The one request routine: headers, time-out, status rules and the "Retry-After" retry.
    boost::asio::awaitable<std::string> request(boost::urls::url url, std::optional<std::string> access,
                                                std::optional<Fields> body) const;

    Executor io_;
    boost::urls::url issuer_;
    boost::urls::url relay_;
    Durations durations_;
};

}  // namespace halvex
