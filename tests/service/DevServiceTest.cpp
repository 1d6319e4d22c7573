#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ServiceProcess.h"
#include "app/account/HalvexAccount.h"
#include "app/account/HalvexAuthError.h"
#include "app/account/HalvexService.h"
#include "app/base/Json.h"
#include "app/platform/linux/secrets/FileSecretStore.h"
#include "support/TestHttpServer.h"

namespace halvex {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;
using test::runUntilDone;
using test::ServiceProcess;
using Socket = websocket::stream<asio::ip::tcp::socket>;

const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk-plus-some-more-text";
const std::string fingerprint(64, 'a');
const std::string macId = "6f1c2d3e-4a5b-4c6d-8e7f-901234567890";

std::string queryValue(const std::string& address, std::string_view name) {
    auto url = boost::urls::parse_uri(address);
    if (!url) {
        return "";
    }
    auto found = url->params().find(name);
    return found == url->params().end() ? "" : std::string((*found).value);
}

asio::ip::tcp::endpoint endpointOf(const std::string& url) {
    auto parsed = boost::urls::parse_uri(url);
    return {asio::ip::make_address(parsed->host()), static_cast<unsigned short>(parsed->port_number())};
}

struct Answer {
    unsigned status = 0;
    std::string body;
    std::string location;
};

// One blocking HTTP exchange with the service (a separate process, so blocking here is harmless).
Answer exchange(const std::string& url, http::verb verb, const std::string& target,
                const std::string& body = "", const std::string& access = "") {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect(endpointOf(url));
    http::request<http::string_body> request(verb, target, 11);
    request.set(http::field::host, url.substr(7));
    if (!access.empty()) {
        request.set(http::field::authorization, "Bearer " + access);
    }
    if (verb == http::verb::post) {
        request.body() = body;
        request.prepare_payload();
    }
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return {response.result_int(), response.body(), std::string(response[http::field::location])};
}

// A WebSocket of the service, or the HTTP status it was refused with.
struct Opened {
    std::unique_ptr<Socket> socket;
    unsigned refused = 0;
};

Opened open(asio::io_context& io, const std::string& url, const std::string& target,
            const std::string& access) {
    auto socket = std::make_unique<Socket>(io);
    socket->next_layer().connect(endpointOf(url));
    socket->set_option(websocket::stream_base::decorator([access](websocket::request_type& request) {
        if (!access.empty()) {
            request.set(http::field::authorization, "Bearer " + access);
        }
    }));
    websocket::response_type response;
    beast::error_code error;
    socket->handshake(response, url.substr(7), target, error);
    if (error) {
        return {nullptr, response.result_int()};
    }
    return {std::move(socket), 0};
}

std::string readText(Socket& socket) {
    beast::flat_buffer buffer;
    socket.read(buffer);
    return beast::buffers_to_string(buffer.data());
}

std::string field(const std::string& text, std::string_view key) {
    auto parsed = json::parse(text);
    auto value = json::optionalString(json::object(parsed, "message"), key);
    return value ? *value : "";
}

// Signs in through the authorize page, the callback hop and dev-browser, as the host does.
HalvexGrant signIn(asio::io_context& io, const HalvexService& service) {
    auto callback = test::devBrowserCallback(service.authorizationURL("state-1", verifier));
    EXPECT_TRUE(callback.starts_with("com.halvexremote.auth://finished?")) << callback;
    EXPECT_EQ(queryValue(callback, "state"), "state-1");
    return runUntilDone(io, service.redeem(queryValue(callback, "code"), verifier));
}

template <typename T>
bool loginRequired(asio::io_context& io, asio::awaitable<T> work) {
    try {
        runUntilDone(io, std::move(work));
    } catch (const HalvexAuthError& error) {
        return error.kind() == HalvexAuthError::Kind::loginRequired;
    }
    return false;
}

// Answers the account's browser step with tools/dev-browser.
class DevBrowser : public Browser {
  public:
    explicit DevBrowser(asio::any_io_executor main) : main_(std::move(main)) {}
    bool open(const std::string& address, Answer answer) override {
        asio::post(main_, [address, answer] { answer(test::devBrowserCallback(address)); });
        return true;
    }

  private:
    asio::any_io_executor main_;
};

class DevServiceTest : public ::testing::Test {
  protected:
    asio::io_context io;
    ServiceProcess service{{"--auto-approve", "--user", "7:Ana:ana@example.com", "--token-lifetime", "60",
                            "--invite-lifetime", "2"}};
    HalvexService client{io.get_executor(), service.url()};
};

TEST_F(DevServiceTest, HostAccountSignsInThroughTheBrowserAndRefreshesItsToken) {
    auto folder =
        std::filesystem::temp_directory_path() / ("halvex-dev-service-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    auto keychain = HalvexKeychain(std::make_shared<FileSecretStore>(folder / "keychain.json"));
    auto account = HalvexAccount::create({io.get_executor(), io.get_executor()}, client, keychain,
                                         std::make_shared<DevBrowser>(io.get_executor()));
    runUntilDone(io, account->login());
    EXPECT_EQ(account->message.get(), "");
    ASSERT_TRUE(account->profile.get());
    EXPECT_EQ(*account->profile.get(), (HalvexProfile{7, "Ana", "ana@example.com"}));
    // A 60-second token is always within the 90-second margin, so each access refreshes and rotates.
    auto first = runUntilDone(io, account->access());
    auto second = runUntilDone(io, account->access());
    EXPECT_NE(first, second);
    EXPECT_EQ(runUntilDone(io, client.account(second)).id, 7);
    std::filesystem::remove_all(folder);
}

TEST_F(DevServiceTest, TokenEndpointChecksCodesVerifiersAndRotation) {
    auto grant = signIn(io, client);
    EXPECT_EQ(runUntilDone(io, client.account(grant.access)).email, "ana@example.com");

    auto callback = test::devBrowserCallback(client.authorizationURL("state-2", verifier));
    auto code = queryValue(callback, "code");
    EXPECT_TRUE(loginRequired(io, client.redeem(code, verifier + "x")));
    EXPECT_TRUE(loginRequired(io, client.redeem(code, verifier))) << "a code is used once, even when refused";

    auto renewed =
        runUntilDone(io, client.grant({{"grant_type", "refresh_token"}, {"refresh_token", grant.refresh}}));
    // A rotated refresh token that comes back was copied: its whole family ends.
    EXPECT_TRUE(
        loginRequired(io, client.grant({{"grant_type", "refresh_token"}, {"refresh_token", grant.refresh}})));
    EXPECT_TRUE(loginRequired(io, client.account(renewed.access)));
    EXPECT_TRUE(loginRequired(io, client.account(grant.access)));
    auto other = signIn(io, client);
    auto kept = signIn(io, client);
    runUntilDone(io, client.revoke(other.access));
    EXPECT_TRUE(loginRequired(io, client.account(other.access)));
    EXPECT_EQ(runUntilDone(io, client.account(kept.access)).id, 7) << "revoking one token leaves the others";
}

TEST_F(DevServiceTest, PresenceSessionRequestAndRelay) {
    auto access = signIn(io, client).access;
    auto presencePath = "/halvex-remote/v1/presence/" + macId + "?name=Mesa&fingerprint=" + fingerprint;
    EXPECT_EQ(open(io, service.url(), presencePath, "").refused, 401u);
    EXPECT_EQ(
        open(io, service.url(), "/halvex-remote/v1/presence/" + macId + "?name=Mesa&fingerprint=XY", access)
            .refused,
        400u);
    auto presence = open(io, service.url(), presencePath, access);
    ASSERT_TRUE(presence.socket);
    EXPECT_EQ(field(readText(*presence.socket), "event"), "online");

    auto listed = exchange(service.url(), http::verb::get, "/halvex-remote/v1/macs", "", access);
    EXPECT_EQ(listed.status, 200u);
    EXPECT_NE(listed.body.find(R"("id":"6F1C2D3E-4A5B-4C6D-8E7F-901234567890","name":"Mesa")"),
              std::string::npos);
    EXPECT_NE(listed.body.find(R"("online":true)"), std::string::npos);

    auto asked = exchange(service.url(), http::verb::post, "/halvex-remote/v1/macs/" + macId + "/sessions",
                          R"({"kind":"owner"})", access);
    ASSERT_EQ(asked.status, 200u) << asked.body;
    auto connect = readText(*presence.socket);
    EXPECT_EQ(field(connect, "event"), "connect");
    EXPECT_EQ(field(connect, "kind"), "owner");
    EXPECT_EQ(field(connect, "session"), field(asked.body, "session"));
    EXPECT_EQ(field(connect, "proof"), field(asked.body, "proof"));
    EXPECT_EQ(field(asked.body, "fingerprint"), fingerprint);

    auto session = field(asked.body, "session");
    for (auto& c : session) {
        c = static_cast<char>(std::tolower(c));
    }
    auto host = open(io, service.url(), "/halvex-remote/v1/session/" + session, access);
    ASSERT_TRUE(host.socket);
    EXPECT_EQ(open(io, service.url(), "/halvex-remote/v1/join/" + session, "").refused, 401u);
    auto tablet = open(io, service.url(), "/halvex-remote/v1/join/" + session, access);
    ASSERT_TRUE(tablet.socket);
    EXPECT_EQ(field(readText(*host.socket), "event"), "ready");

    std::string bytes(65536, '\0');
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        bytes[index] = static_cast<char>(index * 7);
    }
    tablet.socket->binary(true);
    tablet.socket->write(asio::buffer(bytes));
    EXPECT_EQ(readText(*host.socket), bytes);
    // A token renewal is taken by the relay, not passed on.
    host.socket->text(true);
    host.socket->write(asio::buffer(R"({"access":")" + access + R"("})"));
    host.socket->binary(true);
    host.socket->write(asio::buffer(std::string("\x16\x03", 2)));
    EXPECT_EQ(readText(*tablet.socket), std::string("\x16\x03", 2));

    tablet.socket->close(websocket::close_code::normal);
    beast::flat_buffer rest;
    beast::error_code ended;
    host.socket->read(rest, ended);
    EXPECT_TRUE(ended) << "the tablet leaving closes the host's side";
}

// Connections spread over four threads: every session's two ends meet whichever threads they landed on.
TEST(DevServiceThreadsTest, SignInPresenceSessionRequestsAndRelaysWorkOnFourThreads) {
    asio::io_context io;
    ServiceProcess service({"--auto-approve", "--user", "7:Ana:ana@example.com", "--threads", "4"});
    HalvexService client{io.get_executor(), service.url()};
    auto access = signIn(io, client).access;
    auto presence =
        open(io, service.url(),
             "/halvex-remote/v1/presence/" + macId + "?name=Mesa&fingerprint=" + fingerprint, access);
    ASSERT_TRUE(presence.socket);
    EXPECT_EQ(field(readText(*presence.socket), "event"), "online");
    std::vector<std::pair<Opened, Opened>> sessions;
    for (int index = 0; index < 6; ++index) {
        auto asked = exchange(service.url(), http::verb::post,
                              "/halvex-remote/v1/macs/" + macId + "/sessions", R"({"kind":"owner"})", access);
        ASSERT_EQ(asked.status, 200u) << asked.body;
        auto connect = readText(*presence.socket);
        EXPECT_EQ(field(connect, "session"), field(asked.body, "session"));
        auto session = field(asked.body, "session");
        std::transform(session.begin(), session.end(), session.begin(),
                       [](char c) { return static_cast<char>(std::tolower(c)); });
        auto host = open(io, service.url(), "/halvex-remote/v1/session/" + session, access);
        auto tablet = open(io, service.url(), "/halvex-remote/v1/join/" + session, access);
        ASSERT_TRUE(host.socket && tablet.socket);
        EXPECT_EQ(field(readText(*host.socket), "event"), "ready");
        sessions.emplace_back(std::move(host), std::move(tablet));
    }
    for (std::size_t index = 0; index < sessions.size(); ++index) {
        auto& [host, tablet] = sessions[index];
        auto picture = std::string(30000 + index, 'p');
        host.socket->binary(true);
        host.socket->write(asio::buffer(picture));
        EXPECT_EQ(readText(*tablet.socket), picture);
        auto input = "input " + std::to_string(index);
        tablet.socket->binary(true);
        tablet.socket->write(asio::buffer(input));
        EXPECT_EQ(readText(*host.socket), input);
    }
    auto metrics = exchange(service.url(), http::verb::get, "/metrics");
    for (int thread = 0; thread < 4; ++thread) {
        EXPECT_NE(
            metrics.body.find("halvex_service_thread_connections{thread=\"" + std::to_string(thread) + "\"}"),
            std::string::npos)
            << metrics.body;
    }
    EXPECT_NE(metrics.body.find("halvex_service_thread_busy_seconds_total{thread=\"state\"}"),
              std::string::npos);
}

TEST_F(DevServiceTest, GuestInvitationsAreRegisteredMatchedAndExpire) {
    auto access = signIn(io, client).access;
    auto presence =
        open(io, service.url(),
             "/halvex-remote/v1/presence/" + macId + "?name=Mesa&fingerprint=" + fingerprint, access);
    ASSERT_TRUE(presence.socket);
    readText(*presence.socket);
    presence.socket->text(true);
    presence.socket->write(asio::buffer(std::string(R"({"event":"inviteGuest","code":"short"})")));
    EXPECT_EQ(field(readText(*presence.socket), "event"), "guestUnavailable");
    presence.socket->write(asio::buffer(std::string(R"({"event":"inviteGuest","code":"ABCDEFGH2345"})")));
    auto ready = readText(*presence.socket);
    EXPECT_EQ(field(ready, "event"), "guestReady");
    EXPECT_EQ(field(ready, "invite"), "ABCDEFGH2345");

    EXPECT_EQ(exchange(service.url(), http::verb::post, "/halvex-remote/v1/guest/sessions",
                       R"({"code":"ZZZZZZZZZZZZ"})")
                  .status,
              404u);
    // As a person types the grouped code shown to them.
    auto asked = exchange(service.url(), http::verb::post, "/halvex-remote/v1/guest/sessions",
                          R"({"code":"abcd efgh-2345"})");
    ASSERT_EQ(asked.status, 200u);
    auto connect = readText(*presence.socket);
    EXPECT_EQ(field(connect, "kind"), "guest");
    EXPECT_EQ(field(connect, "invite"), "ABCDEFGH2345");
    EXPECT_EQ(field(connect, "proof"), field(asked.body, "proof"));

    // The service was started with two-second invitations.
    auto expired = readText(*presence.socket);
    EXPECT_EQ(field(expired, "event"), "guestExpired");
    EXPECT_EQ(exchange(service.url(), http::verb::post, "/halvex-remote/v1/guest/sessions",
                       R"({"code":"ABCDEFGH2345"})")
                  .status,
              404u);
}

TEST_F(DevServiceTest, BadRequestsGetAnErrorAndTheServiceGoesOn) {
    auto access = signIn(io, client).access;
    auto mac = "/halvex-remote/v1/macs/" + macId + "/sessions";
    struct Case {
        http::verb verb;
        std::string target;
        std::string body;
        std::string access;
        unsigned status;
    };
    std::vector<Case> cases{
        {http::verb::get, "/oauth/authorize?client_id=http://evil.example/c.json&state=s", "", "", 400},
        {http::verb::post, "/oauth/token", "{not json", "", 400},
        {http::verb::post, "/oauth/token", R"({"grant_type":"password"})", "", 400},
        {http::verb::get, "/halvex-remote/v1/account", "", "forged", 401},
        {http::verb::get, "/halvex-remote/v1/macs", "", "", 401},
        {http::verb::post, mac, R"({"kind":"owner"})", "", 401},
        {http::verb::post, mac, R"({"kind":"owner"})", access, 404},
        {http::verb::post, "/halvex-remote/v1/macs/not-a-uuid/sessions", R"({"kind":"owner"})", access, 404},
        {http::verb::post, "/halvex-remote/v1/guest/sessions", R"({"code":7})", "", 400},
        {http::verb::get, "/nowhere", "", "", 404},
    };
    for (const auto& entry : cases) {
        auto answer = exchange(service.url(), entry.verb, entry.target, entry.body, entry.access);
        EXPECT_EQ(answer.status, entry.status) << entry.target << " " << entry.body;
        EXPECT_FALSE(field(answer.body, "error").empty()) << entry.target;
    }
    auto refused = exchange(service.url(), http::verb::get,
                            "/oauth/authorize?client_id=" + client.clientIdentifier() +
                                "&redirect_uri=" + client.redirectAddress() +
                                "&response_type=code&state=s&code_challenge_method=plain&code_challenge=x");
    EXPECT_EQ(refused.status, 302u);
    EXPECT_EQ(queryValue(refused.location, "error"), "invalid_request");
    EXPECT_EQ(queryValue(refused.location, "state"), "s");
    EXPECT_EQ(runUntilDone(io, client.account(access)).id, 7);
}

TEST(DevServiceStateTest, TokensAndHostsSurviveARestartAndStayWithTheirAccount) {
    asio::io_context io;
    auto state = std::filesystem::temp_directory_path() / ("halvex-dev-state-" + std::to_string(::getpid()));
    std::filesystem::remove(state);
    std::string anaAccess;
    {
        ServiceProcess first(
            {"--auto-approve", "--state", state.string(), "--user", "7:Ana:a@x", "--user", "8:Bia:b@x"});
        HalvexService client(io.get_executor(), first.url());
        anaAccess = signIn(io, client).access;
        auto presence =
            open(io, first.url(),
                 "/halvex-remote/v1/presence/" + macId + "?name=Mesa&fingerprint=" + fingerprint, anaAccess);
        ASSERT_TRUE(presence.socket);
    }
    auto text = [&] {
        std::ifstream in(state);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    EXPECT_EQ(text.find(anaAccess), std::string::npos) << "tokens are stored only as digests";

    ServiceProcess second(
        {"--auto-approve", "--state", state.string(), "--user", "8:Bia:b@x", "--user", "7:Ana:a@x"});
    HalvexService client(io.get_executor(), second.url());
    EXPECT_EQ(runUntilDone(io, client.account(anaAccess)).id, 7);
    auto biaAccess = signIn(io, client).access;
    EXPECT_EQ(runUntilDone(io, client.account(biaAccess)).id, 8);
    EXPECT_EQ(open(io, second.url(),
                   "/halvex-remote/v1/presence/" + macId + "?name=Mesa&fingerprint=" + fingerprint, biaAccess)
                  .refused,
              403u);
    auto theirs = exchange(second.url(), http::verb::get, "/halvex-remote/v1/macs", "", biaAccess);
    EXPECT_EQ(theirs.body, R"({"macs":[]})");
    std::filesystem::remove(state);
}

TEST(DevServiceOptionsTest, BadOptionsEndWithAMessage) {
    for (auto options : std::vector<std::vector<std::string>>{
             {"--port", "http"},
             {"--user", "7:Ana"},
             {"--token-lifetime", "0"},
             {"--frobnicate"},
             {"--issuer", "ftp://example.org"},
             {"--issuer", "https://example.org/?x=1"},
             {"--max-connections", "0"},
             {"--address", "example.org"},
             {"--auto-approve", "--address", "0.0.0.0"},
             {"--trusted-proxy", "proxy.example.org"},
             {"--certificate", "/nonexistent/certificate.pem"},
             {"--certificate", "/nonexistent/certificate.pem", "--private-key", "/nonexistent/key.pem"}}) {
        options.insert(options.begin(), HALVEX_SERVICE_PROGRAM);
        test::ChildProcess program(options);
        EXPECT_EQ(program.wait(10s), 2) << options[1];
    }
}

}  // namespace
}  // namespace halvex
