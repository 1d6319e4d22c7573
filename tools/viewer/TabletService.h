#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/verb.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/account/HalvexService.h"
#include "app/base/Bytes.h"

namespace halvex::viewer {

struct MacEntry {
    std::string id;
    std::string name;
    std::string fingerprint;
    bool online = false;
    // When the service last heard of it, in Unix seconds; absent when never.
    std::optional<std::int64_t> lastSeen;
};

// What the service answers a session request with.
struct SessionTicket {
    std::string session;  // lower case, for the join path
    Bytes proof;          // empty for a legacy session
    Bytes fingerprint;
};

// The tablet's side of the service's HTTP calls. Failures are std::runtime_error with a sentence.
class TabletService {
  public:
    TabletService(Executor io, std::string issuer);

    const HalvexService& account() const { return service_; }

    // The whole OAuth sign-in, following the authorize page and the callback hop itself; the access token.
    boost::asio::awaitable<std::string> signIn() const;
    boost::asio::awaitable<std::vector<MacEntry>> macs(std::string access) const;
    // Removes a computer from the account; a computer the service does not know is gone already.
    boost::asio::awaitable<void> removeMac(std::string access, std::string mac) const;
    boost::asio::awaitable<SessionTicket> ownerSession(std::string access, std::string mac,
                                                       std::string kind) const;
    boost::asio::awaitable<SessionTicket> guestSession(std::string code) const;

  private:
    struct Answer {
        unsigned status = 0;
        std::string body;
        std::string location;
    };
    boost::asio::awaitable<Answer> call(std::string address, boost::beast::http::verb verb, std::string body,
                                        std::optional<std::string> access) const;
    static SessionTicket ticketOf(const Answer& answer);

    Executor io_;
    HalvexService service_;
};

}  // namespace halvex::viewer
