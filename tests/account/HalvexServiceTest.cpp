/*
 * Runs HalvexService against an HTTP server inside the same process and checks what it sends, how
 * it reads answers and which text the user sees on failure. Client and server share one
 * io_context, so nothing moves until a helper such as runUntilDone drives it. A test first sets
 * the server's handler, then runs a client call to its end, then looks at the result and the
 * recorded requests. The record grows through a whole test, even when the handler is replaced, so
 * request counts are either running totals or differences from an earlier size.
 */
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/system/system_error.hpp>
#include <boost/url/parse.hpp>

#include <exception>
#include <functional>

#include "app/account/HalvexAuthError.h"
#include "app/account/HalvexService.h"
#include "app/account/TransportFailure.h"
#include "app/base/Json.h"
#include "app/base/RemoteError.h"
#include "app/base/Task.h"
#include "support/TestHttpServer.h"
#include "support/WaitUntil.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using test::runUntilDone;
using test::TestHttpServer;
namespace http = boost::beast::http;
namespace asio = boost::asio;

// These texts are compared in full, so a change of wording in the application has to be made here
// as well.
const std::string loginRequiredText = "Entre novamente com sua conta Halvex OS.";
const std::string unavailableText =
    "O Halvex OS está temporariamente indisponível. Tente novamente em instantes.";
const std::string cannotConnectText = "Não foi possível conectar ao Halvex OS. Tente novamente em instantes.";
const std::string noInternetText = "Sem conexão com a internet. Confira a rede e tente novamente.";
// A grant that passes the checks: both tokens filled, a positive lifetime and os.profile.get among
// the scopes.
const std::string goodToken =
    R"({"access_token":"A1","refresh_token":"R1","expires_in":3600,"scope":"os.profile.get offline_access"})";

// An exception_ptr can't be inspected directly, so it is thrown again and caught by type. The
// pointer must not be null, and an exception not derived from std::exception leaves this function
// instead of becoming a text.
std::string messageOf(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    }
}

// Each test gets a fresh loop, server and request record, so the handlers and counts of one test
// don't reach another.
class HalvexServiceTest : public ::testing::Test {
  protected:
    // The short times keep failing calls quick: 300 ms bounds the test with the silent server, and
    // retrySecond is 10 ms so that the retry tests don't wait for real seconds.
    HalvexService service(std::string issuer) {
        return HalvexService(io.get_executor(), issuer, {.request = 300ms, .retrySecond = 10ms});
    }
    HalvexService service() { return service(server.url()); }

    // The user text the operation failed with, or "" when it succeeded.
    std::string failureOf(std::function<asio::awaitable<void>()> operation) {
        // The captured operation lives in the lambda object, not in the coroutine frame. The
        // object is a temporary that lasts until the end of this full expression, and runUntilDone
        // finishes the coroutine within it. Storing the awaitable and running it later would leave
        // the capture dangling.
        return runUntilDone(io, [operation]() -> asio::awaitable<std::string> {
            try {
                co_await operation();
            } catch (...) {
                // The exception becomes a return value here, so an expected failure reaches the
                // test as a string and not as a throw out of runUntilDone.
                co_return messageOf(std::current_exception());
            }
            co_return "";
        }());
    }
    // Sends a refresh grant and drops the resulting tokens, since just the failure text matters.
    // The client is captured by value, so the coroutine doesn't depend on this function's local.
    std::string tokenFailure() {
        auto client = service();
        return failureOf([client]() -> asio::awaitable<void> {
            HalvexService::Fields fields{{"grant_type", "refresh_token"}, {"refresh_token", "R0"}};
            co_await client.grant(std::move(fields));
        });
    }
    // The counterpart of tokenFailure for the account endpoint. Running both against the same
    // answer shows where the two endpoints differ.
    std::string profileFailure() {
        auto client = service();
        return failureOf([client]() -> asio::awaitable<void> { co_await client.account("A0"); });
    }
    // Sets the answer for the requests that follow, until the next call replaces it. The handler
    // runs after this function has returned, so it captures the arguments by copy.
    void answer(unsigned status, std::string body, std::string retryAfter = {}) {
        server.setHandler([=](const TestHttpServer::Request&) {
            auto response = TestHttpServer::json(status, body);
            // An empty retryAfter sends no header at all, which is how the tests cover an absent
            // Retry-After.
            if (!retryAfter.empty()) {
                response.set(http::field::retry_after, retryAfter);
            }
            return response;
        });
    }

    // Must be declared before the server, which is built from its executor. Members are destroyed
    // in reverse order, so the server also goes before the loop does.
    asio::io_context io;
    TestHttpServer server{io.get_executor(), [](const auto&) { return TestHttpServer::json(200, "{}"); }};
};

// The same answer can mean different things per endpoint: a 400 with invalid_grant asks for a new
// login on a token request, but is a plain error 400 on the profile request.
TEST_F(HalvexServiceTest, StatusRulesPerEndpoint) {
    struct Case {
        unsigned status;
        std::string body;
        std::string token;
        std::string profile;
    };
    // Columns are status, body, expected token text and expected profile text. The 500 row has a
    // body that isn't JSON, so reading the error code must not replace the status message with a
    // decoding error. The 504 row shows that the temporary error code doesn't change the text for
    // that status.
    const std::vector<Case> cases = {
        {401, "", loginRequiredText, loginRequiredText},
        {400, R"({"error":"invalid_grant"})", loginRequiredText, "O serviço Halvex respondeu com erro 400."},
        {400, R"({"error":"invalid_request"})", "O serviço Halvex respondeu com erro 400.",
         "O serviço Halvex respondeu com erro 400."},
        {302, "", "O serviço Halvex respondeu com erro 302.", "O serviço Halvex respondeu com erro 302."},
        {500, "not json", "O serviço Halvex respondeu com erro 500.",
         "O serviço Halvex respondeu com erro 500."},
        {502, "", unavailableText, unavailableText},
        {504, R"({"error":"temporarily_unavailable"})", unavailableText, unavailableText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        answer(c.status, c.body);
        EXPECT_EQ(tokenFailure(), c.token);
        EXPECT_EQ(profileFailure(), c.profile);
    }
}

// The Location points to a path on the same server, so a client that followed it would leave a
// second request in the record.
TEST_F(HalvexServiceTest, RedirectIsTheFinalAnswer) {
    server.setHandler([](const TestHttpServer::Request&) {
        auto response = TestHttpServer::json(302, "");
        response.set(http::field::location, "/elsewhere");
        return response;
    });
    EXPECT_EQ(profileFailure(), "O serviço Halvex respondeu com erro 302.");
    ASSERT_EQ(server.requests().size(), 1u);
}

// Three requests are the first attempt and two retries, after which the failure is reported. "+2"
// must be read like "2".
TEST_F(HalvexServiceTest, TemporarilyUnavailableTokenRequestIsSentThreeTimes) {
    for (std::string retryAfter : {"2", "+2"}) {
        SCOPED_TRACE(retryAfter);
        // The record isn't cleared between rounds: the second round starts at 3 and ends at 6, so
        // the difference is compared.
        auto before = server.requests().size();
        answer(503, R"({"error":"temporarily_unavailable"})", retryAfter);
        EXPECT_EQ(tokenFailure(), unavailableText);
        EXPECT_EQ(server.requests().size() - before, 3u);
    }
}

// 0 and 6 lie just outside the accepted range, "" means no header, and the last number has twenty
// digits and overflows 64 bits. The date and "2.5" aren't whole numbers. In each case the first
// 503 is final and still gives the unavailable text.
TEST_F(HalvexServiceTest, RetryAfterOutsideOneToFiveIsNotRetried) {
    for (std::string retryAfter :
         {"0", "6", "", "-2", "2.5", "Wed, 21 Oct 2015 07:28:00 GMT", "99999999999999999999"}) {
        SCOPED_TRACE(retryAfter);
        auto before = server.requests().size();
        answer(503, R"({"error":"temporarily_unavailable"})", retryAfter);
        EXPECT_EQ(tokenFailure(), unavailableText);
        EXPECT_EQ(server.requests().size() - before, 1u);
    }
}

// Starts from the combination that is retried and changes one thing at a time: the endpoint, then
// the error code, then the status. The counts are running totals, so each step may add exactly one
// request.
TEST_F(HalvexServiceTest, OnlyTokenRequestsWithTheTemporaryErrorAreRetried) {
    answer(503, R"({"error":"temporarily_unavailable"})", "2");
    EXPECT_EQ(profileFailure(), unavailableText);
    EXPECT_EQ(server.requests().size(), 1u);
    answer(503, R"({"error":"server_error"})", "2");
    EXPECT_EQ(tokenFailure(), unavailableText);
    EXPECT_EQ(server.requests().size(), 2u);
    answer(502, R"({"error":"temporarily_unavailable"})", "2");
    EXPECT_EQ(tokenFailure(), unavailableText);
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(HalvexServiceTest, RetryThatSucceedsYieldsTheGrant) {
    // The expected total of three relies on the server recording a request before it calls the
    // handler: the handler sees sizes 1 and 2 for the two 503 answers and 3 for the grant.
    server.setHandler([this](const TestHttpServer::Request&) {
        if (server.requests().size() < 3) {
            auto response = TestHttpServer::json(503, R"({"error":"temporarily_unavailable"})");
            response.set(http::field::retry_after, "1");
            return response;
        }
        return TestHttpServer::json(200, goodToken);
    });
    auto client = service();
    // Awaited without failureOf, so a failure would throw out of the test instead of being turned
    // into text.
    auto grant = runUntilDone(io, client.grant({{"grant_type", "refresh_token"}, {"refresh_token", "R0"}}));
    EXPECT_EQ(grant.access, "A1");
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(HalvexServiceTest, CancellingTheRetryWaitEndsWithTheCancellation) {
    answer(503, R"({"error":"temporarily_unavailable"})", "5");
    // With retrySecond at 10 s, a Retry-After of 5 stands for 50 s. That is far beyond the 10 s
    // limits below, so the task can finish in time only if the cancel cuts the wait short.
    auto client = HalvexService(io.get_executor(), server.url(), {.request = 300ms, .retrySecond = 10s});
    std::exception_ptr failure;
    // The lambda captures nothing and takes its data as parameters. Parameters are kept in the
    // coroutine frame, so the task can go on after the lambda object is gone. The failure is
    // passed by reference and must outlive the task.
    auto task = Task::spawn(
        io.get_executor(),
        [](HalvexService client, std::exception_ptr& failure) -> asio::awaitable<void> {
            try {
                co_await client.grant(HalvexService::Fields());
            } catch (...) {
                failure = std::current_exception();
            }
        }(client, failure),
        "grant");
    // A recorded request shows just that the server was reached. The quiet period that follows
    // gives the 503 time to get back to the client and start the retry wait.
    ASSERT_TRUE(test::runUntil(
        io, [&] { return !server.requests().empty(); }, 10s));
    // The cancel comes while the client waits for the answer.
    test::runQuietPeriod(io, 20ms);
    task.cancel();
    ASSERT_TRUE(test::runUntil(
        io, [&] { return task.finished(); }, 10s));
    // Checked first because rethrowing a null exception_ptr is undefined behaviour.
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error& error) {
        // The cancellation must arrive as itself and not as one of the user texts. An exception of
        // another type would leave the test and fail it.
        EXPECT_EQ(error.code(), asio::error::operation_aborted);
    }
    EXPECT_EQ(server.requests().size(), 1u);
}

// The status is 200 and the JSON is well formed, but each body spoils one thing: a refresh token
// missing, null or empty, a lifetime of 0, an empty access token, or a scope list without
// os.profile.get. "os.profile.getter" begins with the required name, so a plain substring search
// would wrongly accept it.
TEST_F(HalvexServiceTest, UnusableTokenAnswersRequireANewLogin) {
    const std::vector<std::string> bodies = {
        R"({"access_token":"A1","expires_in":3600,"scope":"os.profile.get offline_access"})",
        R"({"access_token":"A1","refresh_token":null,"expires_in":3600,"scope":"os.profile.get"})",
        R"({"access_token":"A1","refresh_token":"","expires_in":3600,"scope":"os.profile.get"})",
        R"({"access_token":"A1","refresh_token":"R1","expires_in":0,"scope":"os.profile.get"})",
        R"({"access_token":"","refresh_token":"R1","expires_in":3600,"scope":"os.profile.get"})",
        R"({"access_token":"A1","refresh_token":"R1","expires_in":3600,"scope":"os.profile.getter offline_access"})",
        R"({"access_token":"A1","refresh_token":"R1","expires_in":3600,"scope":"offline_access"})",
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        answer(200, body);
        EXPECT_EQ(tokenFailure(), loginRequiredText);
    }
}

// A missing expires_in or one sent as a string is a decoding error, unlike a missing
// refresh_token, which asks for a new login. The type is checked because callers can tell the two
// apart by it.
TEST_F(HalvexServiceTest, TokenAnswerThatDoesNotDecodeFailsWithTheDecodingError) {
    answer(200, R"({"access_token":"A1","refresh_token":"R1","scope":"os.profile.get"})");
    auto client = service();
    EXPECT_THROW(runUntilDone(io, client.grant({})), JsonError);
    answer(200, R"({"access_token":"A1","refresh_token":"R1","expires_in":"3600","scope":"os.profile.get"})");
    EXPECT_THROW(runUntilDone(io, client.grant({})), JsonError);
}

// The two spaces between the scopes yield an empty piece when split on single spaces, and that
// must not hide os.profile.get.
TEST_F(HalvexServiceTest, RedeemPostsJsonAndDoubleSpacedScopesPass) {
    answer(
        200,
        R"({"access_token":"A1","refresh_token":"R1","expires_in":120,"scope":"offline_access  os.profile.get"})");
    auto client = service();
    // The client reads the clock somewhere between this moment and the end of the call, so the
    // expiration must lie between before + 120 s and now + 120 s. No exact value can be expected.
    auto before = std::chrono::system_clock::now();
    auto grant = runUntilDone(io, client.redeem("C1", "V1"));
    EXPECT_EQ(grant.access, "A1");
    EXPECT_EQ(grant.refresh, "R1");
    EXPECT_GE(grant.expiration, before + 120s);
    EXPECT_LE(grant.expiration, std::chrono::system_clock::now() + 120s);

    ASSERT_EQ(server.requests().size(), 1u);
    const auto& request = server.requests()[0];
    EXPECT_EQ(request.method(), http::verb::post);
    EXPECT_EQ(request.target(), "/oauth/token");
    EXPECT_EQ(request[http::field::content_type], "application/json");
    EXPECT_EQ(request[http::field::accept], "application/json");
    EXPECT_EQ(request.find(http::field::authorization), request.end());
    auto body = json::parse(request.body());
    const auto& fields = json::object(body, "body");
    // The exact count makes an additional field fail the test, which the checks by name below
    // would miss.
    EXPECT_EQ(fields.size(), 6u);
    EXPECT_EQ(json::requiredString(fields, "grant_type"), "authorization_code");
    EXPECT_EQ(json::requiredString(fields, "code"), "C1");
    EXPECT_EQ(json::requiredString(fields, "code_verifier"), "V1");
    EXPECT_EQ(json::requiredString(fields, "redirect_uri"), server.url() + "/halvex-remote/oauth/callback");
    EXPECT_EQ(json::requiredString(fields, "resource"), server.url() + "/mcp/halvexos");
    EXPECT_EQ(json::requiredString(fields, "client_id"), server.url() + "/halvex-remote/oauth/client.json");
}

// The unknown "extra" key must be ignored, while an id sent as the string "42" is refused rather
// than converted.
TEST_F(HalvexServiceTest, AccountGetsTheProfileWithTheBearerToken) {
    answer(200, R"({"id":42,"name":"Ana","email":"ana@example.com","extra":true})");
    auto client = service();
    auto profile = runUntilDone(io, client.account("A7"));
    EXPECT_EQ(profile, (HalvexProfile{42, "Ana", "ana@example.com"}));
    const auto& request = server.requests().at(0);
    EXPECT_EQ(request.method(), http::verb::get);
    EXPECT_EQ(request.target(), "/halvex-remote/v1/account");
    EXPECT_EQ(request[http::field::authorization], "Bearer A7");
    EXPECT_TRUE(request.body().empty());

    answer(200, R"({"id":"42","name":"Ana","email":"ana@example.com"})");
    EXPECT_THROW(runUntilDone(io, client.account("A7")), JsonError);
}

// Neither a 500 nor a failed connection may surface. There is no assertion on the result because
// an exception from runUntilDone would itself fail the test.
TEST_F(HalvexServiceTest, RevokeNeverFails) {
    answer(500, "");
    auto client = service();
    runUntilDone(io, client.revoke("R9"));
    const auto& request = server.requests().at(0);
    EXPECT_EQ(request.target(), "/oauth/revoke");
    auto body = json::parse(request.body());
    EXPECT_EQ(json::requiredString(json::object(body, "body"), "token"), "R9");
    EXPECT_EQ(json::requiredString(json::object(body, "body"), "client_id"),
              server.url() + "/halvex-remote/oauth/client.json");

    auto unreachable = service("http://127.0.0.1:1");
    runUntilDone(io, unreachable.revoke("R9"));
}

TEST_F(HalvexServiceTest, UnreachablePortAndSilentServerCannotConnect) {
    // Port 0 lets the system pick a free port. Closing the acceptor again leaves a port where
    // nothing is expected to listen, so the connection is refused.
    asio::ip::tcp::acceptor closed(io, {asio::ip::address_v4::loopback(), 0});
    auto port = closed.local_endpoint().port();
    closed.close();
    auto refused = service("http://127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(failureOf([refused]() -> asio::awaitable<void> { co_await refused.account("A0"); }),
              cannotConnectText);

    // Returning nullopt leaves the request unanswered, so the call ends through the 300 ms request
    // limit and must give the same text as a refused connection.
    server.setHandler([](const TestHttpServer::Request&) { return std::nullopt; });
    EXPECT_EQ(profileFailure(), cannotConnectText);
}

// Checks the mapping directly, since errors such as network_down can't be provoked reliably with a
// local server.
TEST(TransportFailureTest, MapsNetworkErrorsToTheirTexts) {
    namespace error = asio::error;
    for (auto code : {error::network_unreachable, error::network_down, error::host_unreachable}) {
        EXPECT_EQ(messageOf(transportFailure(code)), noInternetText);
    }
    for (auto code : {error::timed_out, error::connection_refused, error::connection_reset}) {
        EXPECT_EQ(messageOf(transportFailure(code)), cannotConnectText);
    }
    // host_not_found belongs to a different Asio enum from the codes above, so it can't join their
    // list.
    EXPECT_EQ(messageOf(transportFailure(error::host_not_found)), cannotConnectText);
    // A connection closed before an answer counts as a connection problem, but a malformed HTTP
    // version counts as an invalid packet. A code without a text of its own, such as
    // access_denied, comes through as a system_error.
    EXPECT_EQ(messageOf(transportFailure(http::error::end_of_stream)), cannotConnectText);
    EXPECT_EQ(messageOf(transportFailure(http::error::bad_version)), RemoteError::invalidPacket().what());
    EXPECT_THROW(std::rethrow_exception(transportFailure(error::access_denied)), boost::system::system_error);
}

// A known verifier and its S256 challenge. The 32 digest bytes become 43 characters in the
// URL-safe Base64 alphabet, without "=" padding.
TEST_F(HalvexServiceTest, ChallengeIsTheRfc7636Value) {
    EXPECT_EQ(HalvexService::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST_F(HalvexServiceTest, AuthorizationAddressHasTheEightItemsInOrder) {
    // The issuer has a path and a trailing slash on purpose. The authorize address and the
    // resource keep "/base" without a doubled slash, while client_id and redirect_uri start again
    // at the root of the host.
    auto client = service("https://login.example.com/base/");
    auto address = client.authorizationURL("S 1&x=y", "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    auto url = boost::urls::parse_absolute_uri(address);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->host(), "login.example.com");
    EXPECT_EQ(url->path(), "/base/oauth/authorize");
    // A vector of pairs keeps order and duplicates, which a map would lose. The parameters are
    // read back decoded, so the state must survive its space, "&" and "=" unchanged.
    std::vector<std::pair<std::string, std::string>> items;
    for (auto param : url->params()) {
        items.emplace_back(param.key, param.value);
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"client_id", "https://login.example.com/halvex-remote/oauth/client.json"},
        {"redirect_uri", "https://login.example.com/halvex-remote/oauth/callback"},
        {"response_type", "code"},
        {"resource", "https://login.example.com/base/mcp/halvexos"},
        {"scope", "os.profile.get offline_access"},
        {"state", "S 1&x=y"},
        {"code_challenge_method", "S256"},
        {"code_challenge", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"},
    };
    EXPECT_EQ(items, expected);
    EXPECT_EQ(address.find(' '), std::string::npos);
}

// The scheme follows the issuer, http to ws and https to wss, and the port is kept. The issuer's
// own path is dropped, so "/ignored" doesn't appear. Without a token the authorization stays
// empty.
TEST_F(HalvexServiceTest, SocketRequests) {
    auto plain = service("http://127.0.0.1:8765")
                     .socket("v1/presence/abc", "T1", {{"name", "Mesa 1"}, {"fingerprint", "F"}});
    EXPECT_EQ(plain.url.buffer(),
              "ws://127.0.0.1:8765/halvex-remote/v1/presence/abc?name=Mesa%201&fingerprint=F");
    EXPECT_EQ(plain.authorization, "Bearer T1");
    EXPECT_EQ(plain.maximumMessageSize, 65536u);
    EXPECT_EQ(plain.connectTimeout, std::chrono::seconds(60));

    auto secure = service("https://relay.example.com:8443/ignored").socket("v1/session/d3f1");
    EXPECT_EQ(secure.url.buffer(), "wss://relay.example.com:8443/halvex-remote/v1/session/d3f1");
    EXPECT_FALSE(secure.authorization);
}

// The first address is the option and the second the setting. The option wins when both are given.
TEST_F(HalvexServiceTest, LiveInstanceFollowsOptionThenSettingThenDefault) {
    auto executor = io.get_executor();
    EXPECT_EQ(HalvexService::live(executor, "https://a.example", "https://b.example").issuer().buffer(),
              "https://a.example");
    EXPECT_EQ(HalvexService::live(executor, std::nullopt, "https://b.example").issuer().buffer(),
              "https://b.example");
    auto fallback = HalvexService::live(executor, std::nullopt, std::nullopt);
    EXPECT_EQ(fallback.issuer().buffer(), "http://127.0.0.1:8765");
    EXPECT_EQ(fallback.relay().buffer(), "http://127.0.0.1:8765/halvex-remote");
    // An option that is present but unusable must throw instead of falling back to the default,
    // and that includes the empty string. The others lack a scheme or a host, use a scheme other
    // than http or https, carry a query or don't parse.
    for (std::string bad :
         {"", "127.0.0.1:8765", "ftp://example.com", "http://", "http://a.example/?x=1", "not a url"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(HalvexService::live(executor, bad, std::nullopt), RemoteError);
    }
}

}  // namespace
}  // namespace halvex
