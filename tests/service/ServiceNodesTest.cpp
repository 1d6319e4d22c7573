// Two halvex-service nodes on one PostgreSQL database: a host's presence socket on one node hears what is
// asked of it through the other, invitations are known to both, a session is relayed by the node its two
// ends reach, and a node that goes away leaves its hosts offline until they come back through another.
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>

#include <libpq-fe.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "NginxFront.h"
#include "PostgresServer.h"
#include "RawConnection.h"
#include "ServiceProcess.h"
#include "app/account/HalvexService.h"
#include "app/base/Json.h"
#include "support/TestHttpServer.h"
#include "support/WaitUntil.h"

namespace halvex {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;
using test::ServiceProcess;

// Both test hosts present this same value in the query of their presence sockets, so only the mac
// tells one host from another.
const std::string fingerprint(64, 'b');
// The two differ in their first character. outlive() makes further hosts by swapping the last of
// the 36 characters, so it relies on that length.
const std::string firstMac = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
const std::string secondMac = "1a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// The host part has to be a numeric address, since make_address resolves no names and throws on
// one. The port must be spelled out in the URL: nothing here fills in a default.
asio::ip::tcp::endpoint endpointOf(const std::string& url) {
    auto parsed = boost::urls::parse_uri(url);
    return {asio::ip::make_address(parsed->host()), static_cast<unsigned short>(parsed->port_number())};
}

// An absent key reads as "", so a comparison with an expected event name fails as an ordinary
// assertion. The text itself has to hold a JSON object.
std::string field(const std::string& text, std::string_view key) {
    auto value = json::optionalString(json::object(json::parse(text), "message"), key);
    return value ? *value : "";
}

// The service answers with session identifiers in upper case; the tests lower them for paths and
// compare both sides lowered when searching a log.
std::string lower(std::string text) {
    for (auto& c : text) {
        c = static_cast<char>(std::tolower(c));
    }
    return text;
}

// `retryAfter` stays "" when the response has no Retry-After header.
struct Answer {
    unsigned status = 0;
    std::string body;
    std::string retryAfter;
};

// One exchange with a node or the proxy: blocking, since they are other processes.
Answer ask(const std::string& url, http::verb verb, const std::string& target, const std::string& access = "",
           const std::string& body = "") {
    // A private context is enough because each call below is synchronous. The fixture's `io` does
    // not run meanwhile, so its pending handlers make no progress during a request. The calls take
    // no error_code, so a node that cannot be reached ends in an exception, not in an Answer with
    // some status.
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect(endpointOf(url));
    http::request<http::string_body> request(verb, target, 11);
    request.set(http::field::host, "127.0.0.1");
    // Without a token the header is left out entirely, which is how the tests speak as a guest.
    if (!access.empty()) {
        request.set(http::field::authorization, "Bearer " + access);
    }
    request.body() = body;
    // Derives Content-Length from the body, so it must follow the assignment of the body and
    // precede the write.
    request.prepare_payload();
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return {response.result_int(), response.body(), std::string(response[http::field::retry_after])};
}

// One node of the pair.
struct Node {
    ServiceProcess process;

    Answer ask(http::verb verb, const std::string& target, const std::string& access = "",
               const std::string& body = "") {
        // Qualified because the member of the same name hides the free function inside this
        // struct.
        return halvex::ask(process.url(), verb, target, access, body);
    }
};

// A WebSocket of a node; `refused` holds the HTTP status when the upgrade was refused.
struct Socket {
    // Null when there is no open WebSocket. The methods below dereference it unchecked, so a test
    // has to assert it first.
    std::unique_ptr<websocket::stream<asio::ip::tcp::socket>> stream;
    // Stays 0 next to a null stream when the TCP connection itself failed, since then there was no
    // HTTP answer to take a status from.
    unsigned refused = 0;

    // Blocks with no limit and throws when the socket fails, so it suits messages that must come.
    // ServiceNodesTest::readWithin is the one to use where silence is a possible outcome.
    std::string read() {
        beast::flat_buffer buffer;
        stream->read(buffer);
        return beast::buffers_to_string(buffer.data());
    }
    void say(const std::string& text) {
        // Sets the type of the messages written from here on; the relay tests switch their
        // tablet's stream to binary in the same way.
        stream->text(true);
        stream->write(asio::buffer(text));
    }
    // Whether the node closed the socket (nothing else arriving first).
    bool closed() {
        beast::flat_buffer buffer;
        beast::error_code error;
        // Blocks until something happens. A read that fails for whatever reason counts as closed,
        // so a connection cut by a killed process, which sends no close frame, is covered too. A
        // message arriving first is consumed and gives false.
        stream->read(buffer, error);
        return error.failed();
    }
};

// A connection of the test's own to the nodes' database, for what an operator or a failure does to it.
class Sql {
  public:
    // A failed connection is reported as a test failure but does not stop the constructor; the
    // handle still needs PQfinish in that case, which the destructor gives it.
    explicit Sql(const std::string& address) : connection_(PQconnectdb(address.c_str())) {
        EXPECT_EQ(PQstatus(connection_), CONNECTION_OK) << PQerrorMessage(connection_);
    }
    ~Sql() { PQfinish(connection_); }
    // The object owns the handle: a copy would finish the same connection twice.
    Sql(const Sql&) = delete;
    Sql& operator=(const Sql&) = delete;

    // The first value of the answer, "" when it has no row.
    std::string value(const std::string& sql, const std::vector<std::string>& parameters = {}) {
        // Holds pointers into the strings of `parameters`, which outlive the call below, so
        // nothing is copied.
        std::vector<const char*> values;
        for (const auto& parameter : parameters) {
            values.push_back(parameter.c_str());
        }
        // With no types given the server infers them from the statement, and the final 0 asks for
        // text results. Numbers and booleans therefore come back as strings such as "2" or "t".
        // PQexecParams takes one statement per call, so a transaction is spread over several calls
        // of value().
        auto* result = PQexecParams(connection_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                    values.data(), nullptr, nullptr, 0);
        auto status = PQresultStatus(result);
        EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            << sql << ": " << PQerrorMessage(connection_);
        // Copied out before PQclear frees the result. A command without rows gives "", and so does
        // an SQL NULL.
        std::string first = PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "";
        PQclear(result);
        return first;
    }

  private:
    // One database session for the object's whole life, so a BEGIN and the locks taken after it
    // last across calls of value() until a COMMIT.
    pg_conn* connection_;
};

// Every test starts afresh with its own database, two nodes on it and an access token. Test bodies
// use `a`, `b` and `access` without checking, relying on SetUp having got through.
class ServiceNodesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::PostgresServer::available()) {
            // Returns from SetUp at once; GoogleTest then does not run the body, which would
            // otherwise dereference null nodes.
            GTEST_SKIP() << "PostgreSQL 15 is not installed";
        }
        // Has to come before start(), which hands the database's address to each node.
        database = std::make_unique<test::PostgresServer>();
        a = start();
        b = start();
        HalvexService client(io.get_executor(), a->process.url());
        const std::string verifier(50, 'v');
        // The URL and the later redeem get the same verifier, since the code is bound to the one
        // the login began with.
        auto callback = test::devBrowserCallback(client.authorizationURL("s", verifier));
        // Skips the five characters of "code=", and the next line cuts at the following parameter:
        // "...?code=abc&state=s" leaves "abc&state=s" and then "abc". With the code in last place
        // find gives npos and the whole rest is taken.
        auto code = callback.substr(callback.find("code=") + 5);
        // The token is redeemed through A but is used against both nodes and the proxy.
        access = test::runUntilDone(io, client.redeem(code.substr(0, code.find('&')), verifier)).access;
    }

    // Both nodes get identical arguments and differ only in their process and URL, so tests may
    // swap their roles. The SIGTERM test depends on the drain grace being long enough to relay a
    // message and short enough to wait out.
    std::unique_ptr<Node> start() {
        return std::make_unique<Node>(Node{ServiceProcess(
            {"--auto-approve", "--user", "7:Ana:ana@example.com", "--invite-lifetime", "60", "--database",
             database->address(), "--drain-grace", "4", "--trusted-proxy", "127.0.0.1"})});
    }

    Socket open(Node& node, const std::string& target, const std::string& token) {
        return open(node.process.url(), target, token);
    }

    // Three outcomes: an open stream, a null stream with the HTTP status of the refusal, or a null
    // stream with 0 when nothing accepted the connection.
    Socket open(const std::string& url, const std::string& target, const std::string& token) {
        auto stream = std::make_unique<websocket::stream<asio::ip::tcp::socket>>(io);
        beast::error_code refused;
        // Takes an error_code rather than throwing, so a loop that retries while a node is down
        // can go on to its next attempt.
        stream->next_layer().connect(endpointOf(url), refused);
        if (refused) {
            return {nullptr, 0};
        }
        // Must be set before the handshake, whose request it alters. The stream keeps the
        // decorator beyond this scope, hence the token captured by value.
        stream->set_option(websocket::stream_base::decorator([token](websocket::request_type& request) {
            if (!token.empty()) {
                request.set(http::field::authorization, "Bearer " + token);
            }
        }));
        websocket::response_type response;
        beast::error_code error;
        // The response is filled in even when the server declines the upgrade, which is where the
        // tests' expected 404 is read from.
        stream->handshake(response, "127.0.0.1", target, error);
        if (error) {
            return {nullptr, response.result_int()};
        }
        return {std::move(stream), 0};
    }

    // A host's presence socket on `node`, past its "online".
    Socket presence(Node& node, const std::string& mac) { return presence(node.process.url(), mac); }

    Socket presence(const std::string& url, const std::string& mac) {
        auto socket =
            open(url, "/halvex-remote/v1/presence/" + mac + "?name=Mesa&fingerprint=" + fingerprint, access);
        // A failure here does not end the test, so callers assert on the returned stream before
        // using it.
        EXPECT_TRUE(socket.stream) << socket.refused;
        if (socket.stream) {
            // Taking "online" off the socket matters: the next read in a test then yields the
            // event that the test itself caused.
            EXPECT_EQ(field(socket.read(), "event"), "online");
        }
        return socket;
    }

    // The next message of `socket`, or "" when none came within `limit`.
    std::string readWithin(Socket& socket, std::chrono::seconds limit) {
        beast::flat_buffer buffer;
        // Empty while the read is pending, so an elapsed limit can be told from a read that ended
        // with an error.
        std::optional<beast::error_code> read;
        socket.stream->async_read(buffer, [&](beast::error_code error, std::size_t) { read = error; });
        test::runUntil(
            io, [&] { return read.has_value(); }, limit);
        if (!read) {
            // The pending read still refers to `buffer` and `read`, both locals. It is cancelled
            // and `io` run until the handler has finished, as returning earlier would leave it
            // writing to dead memory. The restart is needed because a context that has stopped
            // would make run() return at once.
            socket.stream->next_layer().cancel();
            io.restart();
            io.run();
        }
        // A socket that failed and one that stayed silent both give "".
        return *read ? "" : beast::buffers_to_string(buffer.data());
    }

    bool listedOnline(Node& node, bool online) { return listedOnline(node.process.url(), online); }

    bool listedOnline(const std::string& url, bool online) {
        auto listed = ask(url, http::verb::get, "/halvex-remote/v1/macs", access).body;
        // Searches the raw text, so it says whether some host is listed in that state, not which
        // one; the tests using it have a single host. Waiting for false also requires the host to
        // stay in the list as offline, since an empty list or an error page matches neither text.
        return listed.find(online ? R"("online":true)" : R"("online":false)") != std::string::npos;
    }

    // Whether a session asked of `node` for the host `mac` is answered and reaches the host's socket.
    bool reaches(Node& node, const std::string& mac, Socket& host) {
        auto asked = node.ask(http::verb::post, "/halvex-remote/v1/macs/" + mac + "/sessions", access,
                              R"({"kind":"owner"})");
        // Busy and offline are not told apart here; callers that expect a delay ask again with a
        // new session.
        if (asked.status != 200) {
            return false;
        }
        // A request refused as busy may still have reached the host late: such connects are passed over.
        for (auto connect = readWithin(host, 5s); !connect.empty(); connect = readWithin(host, 5s)) {
            if (field(connect, "session") == field(asked.body, "session")) {
                return true;
            }
        }
        return false;
    }

    // Keeps all three sockets together because destroying one closes its connection. A test that
    // unpacks this holds the host's presence open for as long as the session is relayed.
    struct Relayed {
        Socket host;
        Socket hostEnd;
        Socket tablet;
    };
    // A host's presence socket on `node` and a session relayed there, past its "ready"; the tablet's end is
    // missing when something failed.
    Relayed relayed(Node& node, const std::string& mac) {
        Relayed relay{presence(node, mac), {}, {}};
        auto asked = node.ask(http::verb::post, "/halvex-remote/v1/macs/" + mac + "/sessions", access,
                              R"({"kind":"owner"})");
        EXPECT_EQ(asked.status, 200u) << asked.body;
        auto session = lower(field(asked.body, "session"));
        // Also takes the connect message off the presence socket, so later reads there do not meet
        // it.
        EXPECT_EQ(field(relay.host.read(), "session"), field(asked.body, "session"));
        // Both ends are opened on the same node, as a session belongs to the node its first end
        // reaches.
        relay.hostEnd = open(node, "/halvex-remote/v1/session/" + session, access);
        auto tablet = open(node, "/halvex-remote/v1/join/" + session, access);
        EXPECT_TRUE(relay.hostEnd.stream && tablet.stream) << relay.hostEnd.refused << " " << tablet.refused;
        // The order of the conditions matters: "ready" is read only when both ends are open, since
        // otherwise the stream might be null or the event never come.
        if (relay.hostEnd.stream && tablet.stream && field(relay.hostEnd.read(), "event") == "ready") {
            // Handed over only after every step succeeded, so a test needs to assert nothing but
            // `tablet.stream`.
            relay.tablet = std::move(tablet);
        }
        return relay;
    }

    // The hosts in the presence table, sorted and joined by commas.
    std::string presenceRows() {
        // A new connection per call, because a database stopped and started in between would have
        // cut an older one.
        Sql sql(database->address());
        // string_agg over no rows is NULL; coalesce makes the empty table an explicit "".
        return sql.value("SELECT coalesce(string_agg(mac, ',' ORDER BY mac), '') FROM presence");
    }

    // Hosts on both nodes keep their presence sockets through a database outage of `length`, one leaves
    // during it; afterwards each is reached through either node and the presence table names exactly those
    // still connected, also once the nodes judge each other again.
    void outlive(std::chrono::seconds length) {
        // An ordered map, so walking it yields the macs in the same order as the sorted list from
        // presenceRows().
        std::map<std::string, Socket> hosts;
        for (char digit : std::string("1234")) {
            auto mac = firstMac.substr(0, 35) + digit;
            // The parity of the character code decides: '1' is 49 and goes to A, '2' is 50 and
            // goes to B, so each node ends up with two of the four hosts.
            hosts[mac] = presence(digit % 2 ? *a : *b, mac);
            // Returns from this helper only, not from the test; the callers do nothing after it.
            ASSERT_TRUE(hosts[mac].stream);
        }
        // Kept out of `hosts`, so its mac, ending in 9, must be missing from the table in the end.
        auto leaving = presence(*a, firstMac.substr(0, 35) + "9");
        auto began = std::chrono::steady_clock::now();
        database->stop();
        // Only for the longer outages: waiting up to 10 seconds for a node to notice could stretch
        // a two-second outage far past its length.
        if (length >= 15s) {
            EXPECT_TRUE(test::waitUntil(
                [&] {
                    return a->ask(http::verb::get, "/metrics").body.find("halvex_service_database_ready 0") !=
                           std::string::npos;
                },
                10s));
            auto refused = a->ask(http::verb::get, "/halvex-remote/v1/macs", access);
            EXPECT_EQ(refused.status, 503u) << refused.body;
            EXPECT_FALSE(refused.retryAfter.empty());
        }
        // Closed while the database is down, so the node cannot record the departure at that
        // moment and has to make up for it later.
        leaving.stream->close(websocket::close_code::normal);
        // Counted from before the stop, so time spent on the checks above is part of the outage:
        // after 4 seconds of them, a 15-second outage sleeps about 11 more.
        std::this_thread::sleep_until(began + length);
        ASSERT_TRUE(database->start());

        std::string connected;
        for (auto& [mac, host] : hosts) {
            connected += (connected.empty() ? "" : ",") + mac;
            // For each host one of the two is the node holding its socket and the other has to
            // pass the request across, so both paths are tried after the outage.
            for (auto* node : {a.get(), b.get()}) {
                // Refused while the node is not ready yet: asked again shortly, not in a tight loop.
                EXPECT_TRUE(test::waitUntil([&] { return reaches(*node, mac, host); }, 20s, 100ms))
                    << mac << " through " << node->process.url();
            }
        }
        EXPECT_EQ(presenceRows(), connected);
        // Past the silence after which a node takes another for gone.
        std::this_thread::sleep_for(14s);
        EXPECT_EQ(presenceRows(), connected) << "no node took another for gone";
        for (auto& [mac, host] : hosts) {
            EXPECT_TRUE(reaches(*a, mac, host)) << mac;
        }
    }

    // Members are destroyed in reverse order: the nodes go before the database they use, and `io`
    // goes last.
    asio::io_context io;
    std::unique_ptr<test::PostgresServer> database;
    std::unique_ptr<Node> a;
    std::unique_ptr<Node> b;
    std::string access;
};

TEST_F(ServiceNodesTest, AnOwnerSessionAskedOfOneNodeReachesTheHostOnTheOtherAndIsRelayedByOneNode) {
    auto host = presence(*a, firstMac);
    ASSERT_TRUE(host.stream);
    // B holds no socket of this host, so its answer must come from what the nodes share.
    EXPECT_TRUE(listedOnline(*b, true));

    auto asked = b->ask(http::verb::post, "/halvex-remote/v1/macs/" + firstMac + "/sessions", access,
                        R"({"kind":"owner"})");
    ASSERT_EQ(asked.status, 200u) << asked.body;
    auto connect = host.read();
    EXPECT_EQ(field(connect, "event"), "connect");
    EXPECT_EQ(field(connect, "session"), field(asked.body, "session"));
    EXPECT_EQ(field(connect, "proof"), field(asked.body, "proof"));

    // The proxy sends both ends of a session to one node; here both go to A, where B asked for it.
    auto session = lower(field(asked.body, "session"));
    auto hostEnd = open(*a, "/halvex-remote/v1/session/" + session, access);
    ASSERT_TRUE(hostEnd.stream) << hostEnd.refused;
    // Asked after the host's end has reached A, which is what ties the session to A. The refusal
    // must not spoil the session either, since the tablet joins it on A next.
    EXPECT_EQ(open(*b, "/halvex-remote/v1/join/" + session, access).refused, 404u)
        << "a session belongs to the node its first end reached";
    auto tablet = open(*a, "/halvex-remote/v1/join/" + session, access);
    ASSERT_TRUE(tablet.stream) << tablet.refused;
    EXPECT_EQ(field(hostEnd.read(), "event"), "ready");
    std::string bytes(40000, '\0');
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        // 13 is odd, so the pattern runs through all 256 byte values before repeating: index 19
        // gives 247 and index 20 gives 260, which wraps to 4. Lost or shifted bytes would show in
        // the comparison.
        bytes[index] = static_cast<char>(index * 13);
    }
    // These bytes are not valid UTF-8, which a text message would have to be.
    tablet.stream->binary(true);
    tablet.stream->write(asio::buffer(bytes));
    EXPECT_EQ(hostEnd.read(), bytes);

    host.stream->close(websocket::close_code::normal);
    // Polled, because B hears of the departure from A with some delay.
    EXPECT_TRUE(test::waitUntil([&] { return listedOnline(*b, false); }, 10s));
    EXPECT_EQ(b->ask(http::verb::post, "/halvex-remote/v1/macs/" + firstMac + "/sessions", access,
                     R"({"kind":"owner"})")
                  .status,
              409u);
}

TEST_F(ServiceNodesTest, AGuestInvitationMadeOnOneNodeIsKnownToTheOther) {
    auto host = presence(*a, firstMac);
    auto other = presence(*b, secondMac);
    ASSERT_TRUE(host.stream && other.stream);
    host.say(R"({"event":"inviteGuest","code":"ABCDEFGH2345"})");
    // Waiting for this answer settles that the first host holds the code before the second asks
    // for the same one.
    EXPECT_EQ(field(host.read(), "event"), "guestReady");
    other.say(R"({"event":"inviteGuest","code":"ABCDEFGH2345"})");
    EXPECT_EQ(field(other.read(), "event"), "guestUnavailable") << "the code is held by a host on A";

    auto asked =
        b->ask(http::verb::post, "/halvex-remote/v1/guest/sessions", "", R"({"code":"ABCDEFGH2345"})");
    ASSERT_EQ(asked.status, 200u) << asked.body;
    auto connect = host.read();
    EXPECT_EQ(field(connect, "kind"), "guest");
    EXPECT_EQ(field(connect, "invite"), "ABCDEFGH2345");
    auto session = lower(field(asked.body, "session"));
    // Here the session is relayed by B while the host's presence socket stays on A, the reverse of
    // the owner test; the guest's end carries no token.
    auto hostEnd = open(*b, "/halvex-remote/v1/session/" + session, access);
    auto guest = open(*b, "/halvex-remote/v1/join/" + session, "");
    ASSERT_TRUE(hostEnd.stream && guest.stream) << hostEnd.refused << " " << guest.refused;
    EXPECT_EQ(field(hostEnd.read(), "event"), "ready");

    host.say(R"({"event":"revokeGuest"})");
    // The host reads no answer to its revocation, so the only sign of it is the code becoming
    // unknown on the other node.
    EXPECT_TRUE(test::waitUntil(
        [&] {
            return b->ask(http::verb::post, "/halvex-remote/v1/guest/sessions", "",
                          R"({"code":"ABCDEFGH2345"})")
                       .status == 404;
        },
        10s));
}

TEST_F(ServiceNodesTest, AHostComingBackThroughTheOtherNodeLeavesItsOldSocketAndHearsFromBoth) {
    auto first = presence(*a, firstMac);
    ASSERT_TRUE(first.stream);
    auto second = presence(*b, firstMac);
    ASSERT_TRUE(second.stream);
    EXPECT_TRUE(first.closed()) << "A closes the socket the host left there";
    // Asked of A, which has just dropped its own socket for this host, so the request is answered
    // only if A now looks to B.
    auto asked = a->ask(http::verb::post, "/halvex-remote/v1/macs/" + firstMac + "/sessions", access,
                        R"({"kind":"owner"})");
    ASSERT_EQ(asked.status, 200u) << asked.body;
    EXPECT_EQ(field(second.read(), "session"), field(asked.body, "session"));
}

TEST_F(ServiceNodesTest, ANodeThatGoesAwayLeavesItsHostsOfflineUntilTheyComeBackElsewhere) {
    auto host = presence(*a, firstMac);
    ASSERT_TRUE(host.stream);
    ::kill(a->process.process().pid(), SIGKILL);
    EXPECT_TRUE(host.closed());
    // A killed process cannot take back its entries. B has to conclude from A's silence that it is
    // gone, hence the long limit.
    EXPECT_TRUE(test::waitUntil([&] { return listedOnline(*b, false); }, 30s))
        << "the hosts of a silent node are offline";

    auto back = presence(*b, firstMac);
    ASSERT_TRUE(back.stream);
    auto asked = b->ask(http::verb::post, "/halvex-remote/v1/macs/" + firstMac + "/sessions", access,
                        R"({"kind":"legacy"})");
    ASSERT_EQ(asked.status, 200u) << asked.body;
    // The kind asked for arrives unchanged in the host's message.
    EXPECT_EQ(field(back.read(), "kind"), "legacy");
}

unsigned short portOf(const std::string& url) {
    return static_cast<unsigned short>(std::stoi(url.substr(url.rfind(':') + 1)));
}

bool holdsPresence(Node& node) {
    auto page = node.ask(http::verb::get, "/metrics").body;
    // The newlines on both sides pin a whole line: the value 1 does not match 12, and a comment
    // line that mentions the metric does not match either.
    return page.find("\nhalvex_service_presence_sockets 1\n") != std::string::npos;
}

TEST_F(ServiceNodesTest, ThroughNginxBothEndsOfASessionMeetAndAHostOfANodeThatWentAwayComesBackOnTheOther) {
    if (!test::NginxFront::available()) {
        GTEST_SKIP() << "nginx with its Perl module is not installed";
    }
    auto accessLog =
        std::filesystem::temp_directory_path() / ("halvex-nodes-access-" + std::to_string(::getpid()));
    // The process id in the file's name keeps test runs side by side from sharing a log.
    test::NginxFront front(
        {.nodes = {portOf(a->process.url()), portOf(b->process.url())}, .accessLog = accessLog});
    std::vector<std::string> sessions;
    // Whether the two ends of a fresh session asked through the proxy meet: the host names the session in
    // lower case, the tablet in the upper case the service answered with.
    auto relayed = [&](Socket& host) {
        auto asked = ask(front.url(), http::verb::post, "/halvex-remote/v1/macs/" + firstMac + "/sessions",
                         access, R"({"kind":"owner"})");
        EXPECT_EQ(asked.status, 200u) << asked.body;
        auto session = field(asked.body, "session");
        sessions.push_back(session);
        // Takes this round's connect off the socket, so the next round reads its own.
        EXPECT_EQ(field(host.read(), "session"), session);
        auto hostEnd = open(front.url(), "/halvex-remote/v1/session/" + lower(session), access);
        auto tablet = open(front.url(), "/halvex-remote/v1/join/" + session, access);
        // Returns before the read below, which would dereference a null stream.
        if (!hostEnd.stream || !tablet.stream) {
            ADD_FAILURE() << "the ends were refused: " << hostEnd.refused << " " << tablet.refused;
            return false;
        }
        return field(hostEnd.read(), "event") == "ready";
    };
    auto host = presence(front.url(), firstMac);
    ASSERT_TRUE(host.stream);
    // Several sessions, so that both nodes are likely to relay one.
    for (int round = 0; round < 4; ++round) {
        EXPECT_TRUE(relayed(host)) << "round " << round;
    }

    // The proxy chose the node, so its metrics have to tell which one. B is merely assumed when A
    // does not report the socket, and the next line confirms the choice.
    auto& holder = holdsPresence(*a) ? *a : *b;
    ASSERT_TRUE(holdsPresence(holder));
    ::kill(holder.process.process().pid(), SIGKILL);
    EXPECT_TRUE(host.closed());
    // As the host does: connect again through the proxy until a node answers.
    Socket back;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            auto socket = open(
                front.url(),
                "/halvex-remote/v1/presence/" + firstMac + "?name=Mesa&fingerprint=" + fingerprint, access);
            // A refused connection leaves `back` empty and the loop tries again; a socket that
            // opens without "online" is dropped as well.
            if (socket.stream && field(socket.read(), "event") == "online") {
                back = std::move(socket);
            }
            return back.stream != nullptr;
        },
        20s));
    ASSERT_TRUE(back.stream);
    EXPECT_TRUE(listedOnline(front.url(), true));
    // Both ends now have to be routed to the surviving node, though the proxy is still configured
    // with two.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(relayed(back)) << "after the node went away, round " << round;
    }

    std::ifstream logged(accessLog);
    std::string lines((std::istreambuf_iterator<char>(logged)), std::istreambuf_iterator<char>());
    std::filesystem::remove(accessLog);
    // Shows that the log was written and that a join appears in it with "-" in place of the
    // session. Without this, an empty log would pass the checks below.
    EXPECT_NE(lines.find("GET /halvex-remote/v1/join/- "), std::string::npos) << lines;
    for (const auto& session : sessions) {
        // Both sides are lowered because the host's end used the lower-case form and the tablet's
        // the upper-case one.
        EXPECT_EQ(lower(lines).find(lower(session)), std::string::npos)
            << "a session's identifier was logged";
    }
}

// Behind the deployed nginx, the limit on guessing guest codes holds the client that guesses, not every
// client of the proxy.
TEST_F(ServiceNodesTest, ThroughNginxTheGuestLimitHoldsOneClientAndNotEveryoneBehindTheProxy) {
    if (!test::NginxFront::available()) {
        GTEST_SKIP() << "nginx or its Perl module is not installed";
    }
    test::NginxFront front({.nodes = {portOf(a->process.url()), portOf(b->process.url())}});
    auto port = portOf(front.url());
    // The different loopback source addresses stand for different clients, while the nodes see all
    // of them arrive through the same proxy.
    auto guess = [&](const std::string& source) {
        return test::rawRequest(port, "POST", "/halvex-remote/v1/guest/sessions",
                                R"({"code":"ABCDEFGH2345"})", source);
    };
    unsigned status = 0;
    // Stops at the first 429, with 40 attempts as the bound. No host has offered this code, so a
    // guess that the limit lets through is answered 404.
    for (int attempt = 0; attempt < 40 && status != 429; ++attempt) {
        status = guess("127.0.0.5");
    }
    EXPECT_EQ(status, 429u) << "the guessing client is held back";
    EXPECT_EQ(guess("127.0.0.6"), 404u) << "another client behind the same proxy is not";
}

TEST_F(ServiceNodesTest, ASessionAskedWhileTheHostsNodeCannotListenIsRefusedUntilItListensAgain) {
    auto host = presence(*a, firstMac);
    ASSERT_TRUE(host.stream);
    Sql sql(database->address());
    // The node's identifier from the presence row leads to its listening connection, whose
    // application name ends in it.
    auto nodeA = sql.value("SELECT node FROM presence WHERE mac = $1", {firstMac});
    ASSERT_FALSE(nodeA.empty());
    const std::string listener = "SELECT pid FROM pg_stat_activity WHERE application_name = $1";
    const std::vector<std::string> nameA{"halvex-service listening " + nodeA};
    ASSERT_TRUE(test::waitUntil([&] { return !sql.value(listener, nameA).empty(); }, 10s));

    // No new connection is let in, so A cannot LISTEN again until the test allows it. A database cannot be
    // closed from within, so this goes through another.
    auto address = database->address();
    // "/postgres?" is the ten characters replaced, so the address keeps its host and options and
    // only the database's name changes.
    Sql admin(address.replace(address.find("/postgres?"), 10, "/template1?"));
    // Has to precede the termination, or A could reconnect in between. Connections already open
    // are not affected, so `sql` goes on working.
    admin.value("ALTER DATABASE postgres ALLOW_CONNECTIONS false");
    EXPECT_EQ(sql.value("SELECT pg_terminate_backend($1)", {sql.value(listener, nameA)}), "t");
    // pg_terminate_backend only sends the signal; the backend may still be listed for a moment.
    EXPECT_TRUE(test::waitUntil([&] { return sql.value(listener, nameA).empty(); }, 10s));
    auto asked = b->ask(http::verb::post, "/halvex-remote/v1/macs/" + firstMac + "/sessions", access,
                        R"({"kind":"owner"})");
    EXPECT_EQ(asked.status, 503u) << "A cannot acknowledge the signal: " << asked.body;
    EXPECT_EQ(asked.retryAfter, "2");
    // A signal left in the table could reach the host after A listens again, for a session whose
    // asker was already refused.
    EXPECT_EQ(sql.value("SELECT count(*) FROM signals"), "0") << "the signal was withdrawn";
    admin.value("ALTER DATABASE postgres ALLOW_CONNECTIONS true");

    ASSERT_TRUE(test::waitUntil([&] { return !sql.value(listener, nameA).empty(); }, 20s))
        << "A listens again";
    asked = b->ask(http::verb::post, "/halvex-remote/v1/macs/" + firstMac + "/sessions", access,
                   R"({"kind":"owner"})");
    ASSERT_EQ(asked.status, 200u) << asked.body;
    // The first message to arrive must belong to the new session, which also shows that the
    // refused one was not delivered late.
    auto connect = readWithin(host, 10s);
    EXPECT_EQ(field(connect, "session"), field(asked.body, "session")) << connect;
}

TEST_F(ServiceNodesTest, AStatementWaitingOnALockDoesNotHoldUpTheBytesOfASessionTheNodeRelays) {
    auto [host, hostEnd, tablet] = relayed(*a, firstMac);
    ASSERT_TRUE(tablet.stream);

    Sql sql(database->address());
    // The transaction stays open on this connection, so the lock taken next holds until the COMMIT
    // below.
    sql.value("BEGIN");
    sql.value("LOCK TABLE macs IN ACCESS EXCLUSIVE MODE");
    // A request of A's whose statement waits for the lock.
    auto listing = test::RawConnection::open(portOf(a->process.url()));
    ASSERT_TRUE(listing);
    listing->send("GET /halvex-remote/v1/macs HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                  access + "\r\nConnection: close\r\n\r\n");
    // By its lock: a statement waits for it while it is parsed, before the server shows its text.
    const std::string waiting =
        "SELECT count(*) FROM pg_locks WHERE relation = 'macs'::regclass AND NOT granted";
    // The bytes are sent only once the statement is really blocked; sent earlier, they might pass
    // before the node had anything to wait for.
    EXPECT_TRUE(test::waitUntil([&] { return sql.value(waiting) == "1"; }, 10s));

    const std::string bytes(30000, 'p');
    tablet.stream->binary(true);
    tablet.stream->write(asio::buffer(bytes));
    auto relayed = readWithin(hostEnd, 20s);
    EXPECT_EQ(relayed.size(), bytes.size()) << "relayed while the statement waits";
    EXPECT_TRUE(relayed == bytes);
    // Checked again after the relay, so the statement was waiting on both sides of it.
    EXPECT_EQ(sql.value(waiting), "1") << "the statement was still waiting";
    sql.value("COMMIT");
    auto listed = listing->receive(10s);
    EXPECT_EQ(listed.substr(0, 12), "HTTP/1.1 200") << listed;
    EXPECT_NE(listed.find(R"("online":true)"), std::string::npos) << listed;
}

TEST_F(ServiceNodesTest, HostsOutliveADatabaseOutageOfTwoSeconds) {
    outlive(2s);
}

TEST_F(ServiceNodesTest, HostsOutliveADatabaseOutageOfFifteenSeconds) {
    // Exactly the length at which outlive() also checks the metrics and the refusal with 503.
    outlive(15s);
}

TEST_F(ServiceNodesTest, LongHostsOutliveADatabaseOutageOfAMinute) {
    // Longer than the 14 seconds outlive() counts as past the silence limit, so on the database's
    // return neither node may take the other's old entries as a sign that it is gone.
    outlive(60s);
}

TEST_F(ServiceNodesTest, NoSessionIsHandedOutForANodeKilledWithItsHostAndInvitation) {
    auto onB = presence(*b, secondMac);
    ASSERT_TRUE(onB.stream);
    onB.say(R"({"event":"inviteGuest","code":"ABCDEFGH2345"})");
    EXPECT_EQ(field(onB.read(), "event"), "guestReady");
    ::kill(b->process.process().pid(), SIGKILL);

    // Until A takes B for gone, requests for B's host are refused as busy; then as offline; never answered.
    std::set<unsigned> answers;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            auto owner = a->ask(http::verb::post, "/halvex-remote/v1/macs/" + secondMac + "/sessions", access,
                                R"({"kind":"owner"})");
            auto guest = a->ask(http::verb::post, "/halvex-remote/v1/guest/sessions", "",
                                R"({"code":"ABCDEFGH2345"})");
            answers.insert(owner.status);
            // Once B counts as gone, the guest's code is unknown (404) where the owner's host is
            // offline (409). Both are filed as 409, so a normal run leaves 503 and 409 in the set.
            answers.insert(guest.status == 404 ? 409 : guest.status);
            // Both must hold in the same round, so the loop ends when the host and its invitation
            // are gone together.
            return owner.status == 409 && guest.status == 404;
        },
        40s, 200ms));
    EXPECT_EQ(answers.count(200), 0u) << "a session was handed out for the dead node";
    EXPECT_TRUE(answers.count(503)) << "a request while A still counted B refused as busy";

    auto back = presence(*a, secondMac);
    ASSERT_TRUE(back.stream);
    EXPECT_TRUE(reaches(*a, secondMac, back));
}

TEST_F(ServiceNodesTest, ANodeStoppedWithSigtermLeavesAtOnceAndLetsItsRelaysFinish) {
    auto [host, hostEnd, tablet] = relayed(*b, secondMac);
    ASSERT_TRUE(tablet.stream);
    Sql sql(database->address());
    // The starting count that gives the later "1" its meaning: B's row disappears and A's stays.
    ASSERT_EQ(sql.value("SELECT count(*) FROM nodes"), "2");

    ::kill(b->process.process().pid(), SIGTERM);
    EXPECT_TRUE(host.closed()) << "the host is sent to another node";
    // Allowed 5 seconds, against 30 for a killed node: on SIGTERM the node has time to remove
    // itself, and A need not wait out a silence.
    EXPECT_TRUE(test::waitUntil([&] { return sql.value("SELECT count(*) FROM nodes") == "1"; }, 5s));
    auto refused = a->ask(http::verb::post, "/halvex-remote/v1/macs/" + secondMac + "/sessions", access,
                          R"({"kind":"owner"})");
    EXPECT_EQ(refused.status, 409u) << "B's hosts are offline at once: " << refused.body;
    const std::string bytes(30000, 'd');
    tablet.stream->binary(true);
    tablet.stream->write(asio::buffer(bytes));
    EXPECT_EQ(readWithin(hostEnd, 5s), bytes) << "the relay goes on during the grace";
    // An exit code of 0 means that the process ended by itself and was not killed by the signal.
    EXPECT_EQ(b->process.process().wait(20s), 0) << "B ends once the grace is over";
    // Checked after the exit, so the relay is seen to last through the grace and to end with the
    // process.
    EXPECT_TRUE(hostEnd.closed());
}

}  // namespace
}  // namespace halvex
