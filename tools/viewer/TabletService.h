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

    // An account's e-mail and password for the service's sign-in page.
    struct Credentials {
        std::string email;
        std::string password;
    };

    // The whole OAuth sign-in, following the authorize page and the callback hop itself; the access token.
    // With credentials the page's form is filled as a browser does; without, the page must answer at once.
    boost::asio::awaitable<std::string> signIn(std::optional<Credentials> credentials = std::nullopt) const;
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
        // The cookie the answer sets, as NAME=VALUE.
        std::string cookie;
        std::string retryAfter;
    };
    // `form`: `body` is a filled HTML form, sent with `cookie`; otherwise JSON.
    boost::asio::awaitable<Answer> call(std::string address, boost::beast::http::verb verb, std::string body,
                                        std::optional<std::string> access, bool form = false,
                                        std::string cookie = {}) const;
    // Fills the sign-in page's form at `address`; the address it redirects to.
    boost::asio::awaitable<std::string> fillSignIn(const std::string& address,
                                                   const Credentials& credentials) const;
    static SessionTicket ticketOf(const Answer& answer);
    // The sign-in page's form with its request, CSRF token and the credentials, URL-encoded.
    static std::string filledForm(const std::string& page, const Credentials& credentials);
    static std::string formAddress(const std::string& page);
    // Where the posted form leads; std::runtime_error saying why it was refused.
    static std::string redirectOf(const Answer& answer);

    Executor io_;
    HalvexService service_;
};

}  // namespace halvex::viewer
