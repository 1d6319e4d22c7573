#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "tools/service/ConnectionLimits.h"
#include "tools/service/ConnectionThreads.h"
#include "tools/service/NodeLink.h"
#include "tools/service/Passwords.h"
#include "tools/service/RequestRate.h"
#include "tools/service/ServiceMetrics.h"
#include "tools/service/ServiceOptions.h"
#include "tools/service/ServiceState.h"
#include "tools/service/SignInLimits.h"
#include "tools/service/SignInRequests.h"
#include "tools/service/SignalSocket.h"
#include "tools/service/TokenSockets.h"
#include "tools/service/UnansweredConnections.h"

namespace halvex::service {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// A session that nobody joined within this time is forgotten.
inline constexpr auto joinWindow = std::chrono::seconds(60);
// How long a sign-in page waits for its form.
inline constexpr auto signInLifetime = std::chrono::seconds(300);

// Writes a refused request (401, 403, 409, 429, 503) to the log without what could let anyone in.
void logRefusal(const Request& request, unsigned status, const boost::asio::ip::address& client);
// Writes an exception that escaped a coroutine of the service to standard error.
void logEscaped(std::string_view what, std::exception_ptr error);

// The account and relay service. Its state (presence, sessions, tokens, limits, the store) lives on the
// executor of `io`, run by one thread, so it needs no locks; every connection is a coroutine of its own on
// one of the connection threads, where its socket, TLS and WebSocket framing run, and it reaches the state
// by awaiting work posted to that executor. The database and SQLite's writes never hold up a relay.
class ServiceServer {
  public:
    ServiceServer(boost::asio::io_context& io, ServiceOptions options);

    unsigned short port() const;
    // "http://<address>:<port>", or https with a certificate.
    std::string listening() const;
    boost::asio::awaitable<void> run();
    // Stops taking connections, leaves the other nodes, closes the presence sockets so that their hosts come
    // back through another node, and returns once the relays running here have ended or `grace` has passed.
    boost::asio::awaitable<void> drain(std::chrono::seconds grace);

    // The answer to one plain request from `client`, the address clientAddress names; public so that it can
    // be driven without a socket.
    boost::asio::awaitable<Response> handle(const Request& request, const boost::asio::ip::address& client);
    // Takes one text from the presence socket of `mac`; false ends that socket. Public for the same reason.
    boost::asio::awaitable<bool> presenceMessage(const std::string& text, const Mac& mac,
                                                 SignalSocket& socket, TokenSockets::Held& held);

  private:
    struct RelaySession {
        std::string id;
        std::string mac;
        std::int64_t account = 0;
        std::string kind;
        std::optional<std::string> invite;
        std::shared_ptr<WebSocket> host;
        std::shared_ptr<WebSocket> tablet;
        // The place of the end that joined first, whose own connection has handed its socket over.
        ConnectionLimits::Place waiting;
        bool started = false;
        // The places of the ends' tokens; none for a guest's tablet.
        std::shared_ptr<TokenSockets::Held> hostToken;
        std::shared_ptr<TokenSockets::Held> tabletToken;
    };
    struct GuestInvitation {
        std::string mac;
        std::chrono::steady_clock::time_point expires;
    };
    // What became of a signal for a host: on its presence socket, no presence socket held it, or the node
    // holding it did not say within the limit.
    enum class Delivery { delivered, offline, busy };

    // Runs `work` on its own, writing what escapes it under `what`.
    void spawn(boost::asio::awaitable<void> work, std::string_view what);
    // Leaves the accept loop only when the listener is closed.
    boost::asio::awaitable<void> acceptFailed(const boost::system::error_code& error);
    // At the overall limit: closes the oldest connection without a request, if any, for a newcomer.
    boost::asio::awaitable<void> shedForNewcomer();
    // Out of descriptors: answers and closes what waits in the backlog, using the one kept in reserve.
    void shedBacklog();
    // On the connection's thread, with the place the state gave it; `accepted` is its rank among the
    // connections accepted.
    boost::asio::awaitable<void> connection(boost::asio::ip::tcp::socket socket,
                                            boost::asio::ip::address peer, ConnectionLimits::Place place,
                                            ConnectionThreads::Counted counted, std::uint64_t accepted);
    boost::asio::awaitable<void> busy(ServiceStream& stream);
    // Reads and answers the connection's requests until it closes or becomes a WebSocket.
    boost::asio::awaitable<void> serve(ServiceStream& stream, boost::asio::ip::address peer,
                                       ConnectionLimits::Place& place,
                                       std::optional<UnansweredConnections::Waiting>& waiting);
    // The answer to a request read with `error` into `parser`: 400 when it could not be read.
    boost::asio::awaitable<Response> respond(
        const boost::system::error_code& error,
        boost::beast::http::request_parser<boost::beast::http::string_body>& parser,
        const boost::asio::ip::address& peer);
    // On the state's executor: `answer`, timed and counted.
    boost::asio::awaitable<Response> answered(const Request& request, const boost::asio::ip::address& client);
    // `handle`, with a failure of the store answered 503.
    boost::asio::awaitable<Response> answer(const Request& request, const boost::asio::ip::address& client);
    // Drops expired codes, tokens, sign-in pages and rested rate buckets, now and then.
    boost::asio::awaitable<void> sweep();

    boost::asio::awaitable<Response> authorize(const Request& request,
                                               const boost::asio::ip::address& client);
    // Keeps the request and shows its sign-in page, with the CSRF token's cookie.
    Response newSignIn(PendingCode pending, const std::string& state, const std::string& scope,
                       const std::string& hint, const boost::asio::ip::address& client);
    // The sign-in page's form: e-mail and password, then the second factor's code when the account has one.
    boost::asio::awaitable<Response> signIn(const Request& request, const boost::asio::ip::address& client);
    // Whether the form's password for `email`, or at the code's step its code, is right; `found` and
    // `account` name the account it was for.
    boost::asio::awaitable<bool> credentialsRight(const std::map<std::string, std::string>& form,
                                                  bool codeStep, const std::string& email,
                                                  std::optional<Account>& found,
                                                  std::optional<std::int64_t>& account);
    // The sign-in of `waiting` is over: the client's redirect with its code.
    boost::asio::awaitable<Response> signedIn(const std::string& id, SignInRequest& waiting,
                                              std::int64_t account, const std::string& email,
                                              const boost::asio::ip::address& client);
    // Counts a sign-in attempt from `client` for `email`; the wait when either is backing off.
    std::optional<std::chrono::seconds> signInAttempt(const boost::asio::ip::address& client,
                                                      const std::string& email);
    Response callback(const Request& request);
    boost::asio::awaitable<Response> token(const Request& request);
    boost::asio::awaitable<Response> revoke(const Request& request);
    Response clientDocument(const Request& request);
    boost::asio::awaitable<Response> profile(const Request& request);
    boost::asio::awaitable<Response> macs(const Request& request);
    boost::asio::awaitable<Response> ownerSession(const Request& request, std::string mac);
    // Forgets one of the account's computers; its presence, here or on another node, ends.
    boost::asio::awaitable<Response> removeMac(const Request& request, std::string mac);
    // Ends the host's presence socket wherever it is open.
    boost::asio::awaitable<void> endPresence(const std::string& mac);
    boost::asio::awaitable<Response> guestSession(const Request& request,
                                                  const boost::asio::ip::address& peer);
    boost::asio::awaitable<Response> startSession(const Mac& mac, std::string kind,
                                                  std::optional<std::string> invite);
    boost::asio::awaitable<void> forgetUnjoined(std::string id);

    // What a WebSocket upgrade asks for, and whether it is refused.
    struct Admission {
        std::optional<Response> refusal;
        // A presence's registered host, or the session an end joins.
        Mac mac;
        std::optional<std::string> session;
        bool host = false;
    };
    // On the connection's thread: answers with an HTTP error instead of upgrading when the socket is
    // refused.
    boost::asio::awaitable<void> upgrade(ServiceStream stream, Request request,
                                         boost::asio::ip::address client, ConnectionLimits::Place place);
    // On the state's executor.
    boost::asio::awaitable<Admission> admission(const Request& request,
                                                const boost::asio::ip::address& client);
    boost::asio::awaitable<std::optional<Response>> refusePresence(const Request& request,
                                                                   const std::string& mac,
                                                                   const boost::asio::ip::address& client,
                                                                   Mac& registered);
    // On the state's executor, both; `digest` is that of the socket's access token. A presence answers its
    // `upgrade` once it is counted.
    boost::asio::awaitable<void> presence(std::shared_ptr<SignalSocket> socket, Mac mac, std::string digest,
                                          Request upgrade);
    boost::asio::awaitable<void> joinSession(std::shared_ptr<WebSocket> socket, std::string session,
                                             bool host, ConnectionLimits::Place place, std::string digest);
    // A token renewal from a relay's end, which moves `held` when the end has one.
    boost::asio::awaitable<bool> renewal(std::string access, std::int64_t account,
                                         std::shared_ptr<TokenSockets::Held> held);
    // Ends the sockets whose token no longer holds.
    boost::asio::awaitable<void> endLapsedSockets();
    // One timer for every invitation of this node, set to the earliest to expire.
    boost::asio::awaitable<void> expireInvitations();
    void addInvitation(const std::string& code, const std::string& mac);
    // Whether a token renewal on an open socket is the account's; it holds while the store cannot tell.
    boost::asio::awaitable<bool> renewalHolds(std::string access, std::int64_t account);
    // Notes the computer seen now, as far as the database answers.
    boost::asio::awaitable<void> noteSeen(std::string mac);
    // Forgets the host's invitations on this node.
    void dropInvitationOf(const std::string& mac);
    // The host of a registered invitation, on this node or another.
    boost::asio::awaitable<std::optional<std::string>> invitedMac(const std::string& code);
    // Whether the host's presence socket is open on this node or another.
    boost::asio::awaitable<bool> online(const std::string& mac);
    // Sends `text` on the host's presence socket, wherever it is; lost when the host is offline. For a
    // socket on another node it is kept in the database until that node takes it or the join window ends,
    // so that it survives that node's LISTEN connection being down.
    boost::asio::awaitable<void> signal(const std::string& mac, const std::string& text);
    // `signal`, for a request that waits on the answer: a node holding the host acknowledges it first.
    boost::asio::awaitable<Delivery> deliver(const std::string& mac, const std::string& text);
    // A signal from another node for a host whose presence socket may be here; whether it is.
    bool heard(const std::string& mac, const std::string& text);
    // Closes the host's presence socket here, which it left for another node.
    void moved(const std::string& mac);
    // Writes this node's heartbeat now and then; after the database could not be reached or the others
    // took this node for gone, writes again all it holds before it answers again.
    boost::asio::awaitable<void> keepNode();
    boost::asio::awaitable<void> reassert();
    // The session of that identifier, taken from the database when it was requested on another node.
    boost::asio::awaitable<std::map<std::string, RelaySession>::iterator> sessionOf(const std::string& id);
    boost::asio::awaitable<std::optional<std::int64_t>> bearer(const Request& request) const;
    // The digest of the request's bearer token; empty without one.
    static std::string bearerDigest(const Request& request);
    Response metricsPage();
    // The calls under the relay's base path, named by the path after it.
    boost::asio::awaitable<Response> relayRoute(const Request& request, std::string relative,
                                                const boost::asio::ip::address& client);
    // "ok" while the store answers.
    boost::asio::awaitable<Response> health();
    // The store's fault, logged when it changes and at most once a minute while it lasts.
    std::optional<ServiceStore::Fault> storeFault();

    boost::asio::io_context& io_;
    ServiceOptions options_;
    // The PostgreSQL store, which state_ owns, when there is one.
    PostgresStore* shared_ = nullptr;
    ServiceState state_;
    // Before the sockets and sessions, which hold places in it.
    TokenSockets tokenSockets_;
    // The other nodes of a shared PostgreSQL database.
    std::unique_ptr<NodeLink> nodes_;
    // With other nodes: whether the database answers and holds all this node holds. While it does not, what
    // needs the database is answered 503.
    bool databaseReady_ = true;
    // Since when the database has answered without a break, and the store's count of connections then: a
    // node takes others for gone only from the heartbeats they missed while it could see them.
    std::chrono::steady_clock::time_point reachedSince_;
    std::uint64_t connectionsSeen_ = 0;
    bool draining_ = false;
    boost::asio::ip::tcp::acceptor acceptor_;
    // Set when the service speaks TLS itself.
    std::unique_ptr<boost::asio::ssl::context> tls_;
    std::string issuer_;
    ConnectionLimits limits_;
    // After limits_, whose places they free when shed.
    UnansweredConnections unanswered_;
    // Connections accepted so far.
    std::uint64_t accepted_ = 0;
    RequestRate guestRate_;
    // Browser sign-ins waiting for their form, and the failed ones' back-off.
    SignInRequests signIns_;
    SignInLimits failedFromAddress_;
    SignInLimits failedForAccount_;
    // A descriptor held back for answering "busy" when every other one is taken.
    int reserve_ = -1;
    std::chrono::steady_clock::time_point lastShedLog_;
    std::chrono::steady_clock::time_point lastFaultLog_;
    std::string loggedFault_;
    ServiceMetrics metrics_;
    Passwords passwords_;
    std::map<std::string, std::shared_ptr<SignalSocket>> presence_;
    std::map<std::string, RelaySession> sessions_;
    std::map<std::string, GuestInvitation> invitations_;
    // The invitations of `invitations_` by the time they expire.
    std::set<std::pair<std::chrono::steady_clock::time_point, std::string>> expiries_;
    boost::asio::steady_timer expiryTimer_;
    // Last: its threads are joined, and the connections suspended on them destroyed, while all they refer to
    // is still there.
    ConnectionThreads threads_;
};

}  // namespace halvex::service
