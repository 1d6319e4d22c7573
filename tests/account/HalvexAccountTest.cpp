/*
 * Exercises the account's restore, sign-in, token renewal and sign-out against an HTTP server on
 * loopback, a fake browser and a keychain kept in a temporary file or a fake store. Account and
 * server share one io_context, so they advance only while a test runs it. A test steers the server
 * by changing the fixture's fields before the step that sends a request. Token names show their
 * origin: A0 and R0 were stored beforehand, A1 comes from redeeming a code, A2 from a refresh.
 */
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/url/parse.hpp>

#include <filesystem>

#include "app/account/HalvexAccount.h"
#include "app/account/HalvexAuthError.h"
#include "app/account/HalvexService.h"
#include "app/base/Json.h"
#include "app/platform/SecretStoreStatus.h"
#include "app/platform/linux/DesktopBrowser.h"
#include "app/platform/linux/secrets/FileSecretStore.h"
#include "fakes/FakeBrowser.h"
#include "fakes/FakeSecretStore.h"
#include "support/TestHttpServer.h"
#include "support/WaitUntil.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using test::FakeBrowser;
using test::runUntilDone;
using test::TestHttpServer;
namespace asio = boost::asio;

const std::string loginRequiredText = "Entre novamente com sua conta Halvex OS.";
const std::string invalidCallbackText = "A resposta do login Halvex não corresponde à solicitação.";
const std::string cannotConnectText = "Não foi possível conectar ao Halvex OS. Tente novamente em instantes.";
// Must be the key the account itself uses; otherwise a grant planted by storeGrant would not be
// found by restore.
const std::string key = "halvex-account-v1";

std::string queryValue(const std::string& address, std::string_view name) {
    // The address must parse as a URI. The parameters come back with percent-escapes decoded, and
    // a missing name gives an empty string.
    auto url = boost::urls::parse_uri(address);
    auto found = url->params().find(name);
    return found == url->params().end() ? "" : std::string((*found).value);
}

// A service on loopback that signs in with any code, refreshes to "A2" and knows one account.
class HalvexAccountTest : public ::testing::Test {
  protected:
    HalvexAccountTest() {
        // Process id and test name keep tests that run in parallel apart; a folder left behind by
        // an earlier run is removed before use.
        folder = std::filesystem::temp_directory_path() /
                 ("halvex-account-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        // Comes after the folder is set, because keychain() builds the file store's path from it.
        account = makeAccount(server.url());
    }
    ~HalvexAccountTest() override { std::filesystem::remove_all(folder); }

    std::shared_ptr<HalvexAccount> makeAccount(const std::string& issuer) {
        // Short limits let the paths that run out of time end well within the ten seconds that
        // runUntil allows.
        HalvexService service(io.get_executor(), issuer, {.request = 500ms, .retrySecond = 10ms});
        return HalvexAccount::create({io.get_executor(), io.get_executor()}, service, keychain(), browser,
                                     100ms);
    }
    HalvexKeychain keychain() {
        // Each call opens a new file store on the same path, so a test reads what was really
        // written to disk, not what the account's own instance remembers. An account keeps the
        // keychain it was made with, so a test that sets `store` must make its account again.
        return HalvexKeychain(store ? store : std::make_shared<FileSecretStore>(folder / "keychain.json"));
    }
    void storeGrant(std::string access, std::chrono::seconds left) {
        // Plants a grant as an earlier session would have left it, with its expiry counted from
        // now.
        keychain().write(HalvexGrant{access, "R0", std::chrono::system_clock::now() + left}.encode(), key);
    }

    std::optional<TestHttpServer::Response> handle(const TestHttpServer::Request& request) {
        if (request.target() == "/oauth/token") {
            auto grantType =
                json::requiredString(json::object(json::parse(request.body()), "body"), "grant_type");
            // Applies to refreshes only; redeeming a code still succeeds, so a test can sign in
            // and have just the renewal refused.
            if (grantType == "refresh_token" && refreshStatus != 200) {
                return TestHttpServer::json(refreshStatus, "");
            }
            auto access = grantType == "refresh_token" ? "A2" : "A1";
            return TestHttpServer::json(200, R"({"access_token":")" + std::string(access) +
                                                 R"(","refresh_token":"R1","expires_in":)" +
                                                 std::to_string(expiresIn) + R"(,"scope":"os.profile.get"})");
        }
        // Checked before profileStatus, so one token can be refused while the endpoint accepts the
        // others.
        if (request.target() == "/halvex-remote/v1/account" &&
            request[boost::beast::http::field::authorization] == "Bearer " + refusedAccess) {
            return TestHttpServer::json(401, "");
        }
        if (request.target() == "/halvex-remote/v1/account" && profileStatus == 200) {
            return TestHttpServer::json(200, R"({"id":42,"name":"Ana","email":"ana@example.com"})");
        }
        // Revocations succeed whatever profileStatus says, so a test that breaks the profile does
        // not break sign-out.
        return TestHttpServer::json(request.target() == "/oauth/revoke" ? 200 : profileStatus, "");
    }

    std::size_t requestsWith(std::string_view needle) {
        // A request counts once, even when both its target and its body contain the text.
        return std::count_if(server.requests().begin(), server.requests().end(), [&](const auto& request) {
            return std::string(request.target()).find(needle) != std::string::npos ||
                   request.body().find(needle) != std::string::npos;
        });
    }
    // A wait that fails ends only this helper: the failure is recorded and the calling test goes
    // on with its next line.
    void runUntil(const std::function<bool()>& done) { ASSERT_TRUE(test::runUntil(io, done, 10s)); }
    // Starts a sign-in and runs until the browser was asked to open (or the sign-in already ended).
    Task startLogin() {
        // Counted before the spawn, so that an address left by an earlier sign-in of the same test
        // does not end the wait at once.
        auto opened = browser->addresses.size();
        auto task = Task::spawn(io.get_executor(), account->login(), "login");
        runUntil([&] { return browser->addresses.size() > opened || task.finished(); });
        return task;
    }
    void answer(const std::string& query) {
        // Answers the latest sign-in; its callback stays callable after that sign-in has ended,
        // which the tests use for late answers.
        browser->answers.back()("com.halvexremote.auth://finished?" + query);
    }
    std::string sentState() { return queryValue(browser->addresses.back(), "state"); }
    void signIn() {
        auto task = startLogin();
        answer("state=" + sentState() + "&code=C1");
        runUntil([&] { return task.finished(); });
        ASSERT_TRUE(account->profile.get());
    }

    // Declared first, hence destroyed last: the server and the account below hold its executor.
    // The server's handler reads fields declared after it, which works because requests are
    // handled only while a test runs the context.
    asio::io_context io;
    TestHttpServer server{io.get_executor(), [this](const auto& request) { return handle(request); }};
    int expiresIn = 3600;
    unsigned refreshStatus = 200;
    unsigned profileStatus = 200;
    // The profile endpoint answers 401 to this token.
    std::string refusedAccess = "none";
    std::filesystem::path folder;
    // The account's store when set; the file store in `folder` otherwise.
    std::shared_ptr<SecretStore> store;
    std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
    std::shared_ptr<HalvexAccount> account;
};

TEST_F(HalvexAccountTest, RestoreWithNothingStoredIsSignedOutQuietly) {
    runUntilDone(io, account->restore());
    EXPECT_FALSE(account->profile.get());
    EXPECT_EQ(account->message.get(), "");
    EXPECT_FALSE(account->loading.get());
    EXPECT_FALSE(account->canRetryRestore());
    // With no stored grant, restore must not contact the service at all.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HalvexAccountTest, RestoreOfflineKeepsTheGrantForARetry) {
    storeGrant("A0", 3600s);
    // Binding to port 0 takes a free port, and closing the acceptor leaves an address where
    // connections are refused. The port has to be read before the close.
    asio::ip::tcp::acceptor closed(io, {asio::ip::address_v4::loopback(), 0});
    auto offline = makeAccount("http://127.0.0.1:" + std::to_string(closed.local_endpoint().port()));
    closed.close();
    runUntilDone(io, offline->restore());
    EXPECT_FALSE(offline->profile.get());
    EXPECT_EQ(offline->message.get(), cannotConnectText);
    EXPECT_TRUE(offline->canRetryRestore());
    // A failed connection says nothing about the grant, so it must survive for the retry.
    EXPECT_TRUE(keychain().read(key));
}

TEST_F(HalvexAccountTest, RetryRestoreConfirmsTheStoredGrant) {
    storeGrant("A0", 3600s);
    profileStatus = 500;
    runUntilDone(io, account->restore());
    EXPECT_EQ(account->message.get(), "O serviço Halvex respondeu com erro 500.");
    ASSERT_TRUE(account->canRetryRestore());
    profileStatus = 200;
    runUntilDone(io, account->retryRestore());
    EXPECT_EQ(account->profile.get(), (HalvexProfile{42, "Ana", "ana@example.com"}));
    EXPECT_EQ(account->message.get(), "");
    // The stored token has an hour left, so the retry sends A0 as it is instead of renewing it.
    EXPECT_EQ(server.requests().back()[boost::beast::http::field::authorization], "Bearer A0");
}

TEST_F(HalvexAccountTest, RestoreRefusedSignsOutAndRemovesTheItem) {
    storeGrant("A0", 3600s);
    // Refuses every token, so even one renewed to A2 would not be accepted and restore has to give
    // the grant up.
    profileStatus = 401;
    runUntilDone(io, account->restore());
    EXPECT_FALSE(account->profile.get());
    EXPECT_FALSE(account->canRetryRestore());
    EXPECT_EQ(account->message.get(), loginRequiredText);
    EXPECT_FALSE(keychain().read(key));
}

TEST_F(HalvexAccountTest, LoginSignsInAndStoresTheGrant) {
    auto task = startLogin();
    EXPECT_TRUE(account->loading.get());
    EXPECT_TRUE(account->waitingForBrowser.get());
    auto address = browser->addresses.back();
    EXPECT_EQ(sentState().size(), 43u);
    answer("state=" + sentState() + "&code=C1");
    runUntil([&] { return task.finished(); });

    EXPECT_EQ(account->profile.get(), (HalvexProfile{42, "Ana", "ana@example.com"}));
    EXPECT_FALSE(account->loading.get());
    EXPECT_FALSE(account->waitingForBrowser.get());
    EXPECT_EQ(HalvexGrant::decode(*keychain().read(key)).access, "A1");
    // Nothing reaches the server before the redemption, since the fake browser records the address
    // without fetching it; request 0 is therefore the code exchange.
    auto redeem = json::parse(server.requests().at(0).body());
    auto verifier = json::requiredString(json::object(redeem, "body"), "code_verifier");
    // PKCE permits no verifier shorter than 43 characters.
    EXPECT_EQ(verifier.size(), 43u);
    EXPECT_EQ(json::requiredString(json::object(redeem, "body"), "code"), "C1");
    // Ties the two halves of the sign-in together: the challenge in the browser's address must
    // derive from the verifier that is sent only when the code is redeemed.
    EXPECT_EQ(queryValue(address, "code_challenge"), HalvexService::challenge(verifier));
    EXPECT_EQ(runUntilDone(io, account->access()), "A1");
}

TEST_F(HalvexAccountTest, SecondLoginWhileOneRunsDoesNothing) {
    auto first = startLogin();
    auto second = Task::spawn(io.get_executor(), account->login(), "login");
    // The second sign-in ends while the first still waits for its browser, and it must not disturb
    // that wait.
    runUntil([&] { return second.finished(); });
    EXPECT_EQ(browser->addresses.size(), 1u);
    EXPECT_TRUE(account->waitingForBrowser.get());
    account->cancelLogin();
    runUntil([&] { return first.finished(); });
    // Cancelling is the user's own choice, so it leaves no error text.
    EXPECT_EQ(account->message.get(), "");
    EXPECT_FALSE(account->loading.get());
}

TEST_F(HalvexAccountTest, CallbackChecks) {
    struct Case {
        std::string callback;  // "{state}" stands for the state that was sent
        std::string message;
    };
    // A wrong or absent state rejects the callback even when it brings a code, an empty code
    // counts as a missing one, and a different scheme or host is refused although state and code
    // are right.
    const std::vector<Case> cases = {
        {"com.halvexremote.auth://finished?state=other&code=C1", invalidCallbackText},
        {"com.halvexremote.auth://finished?code=C1", invalidCallbackText},
        {"com.halvexremote.auth://finished?state={state}&error=access_denied",
         "A autorização do Halvex OS foi recusada. Entre novamente para autorizar o acesso."},
        {"com.halvexremote.auth://finished?state={state}", invalidCallbackText},
        {"com.halvexremote.auth://finished?state={state}&code=", invalidCallbackText},
        {"com.halvexremote.auth://elsewhere?state={state}&code=C1", invalidCallbackText},
        {"https://finished?state={state}&code=C1", invalidCallbackText},
        {"not a url", invalidCallbackText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.callback);
        auto task = startLogin();
        auto callback = c.callback;
        // The state is known only once the sign-in has started, so it is filled in here; 7 is the
        // length of "{state}".
        if (auto at = callback.find("{state}"); at != std::string::npos) {
            callback.replace(at, 7, sentState());
        }
        browser->answers.back()(callback);
        runUntil([&] { return task.finished(); });
        EXPECT_EQ(account->message.get(), c.message);
        EXPECT_FALSE(account->profile.get());
    }
    // None of the rejected callbacks may lead to a token request.
    EXPECT_TRUE(server.requests().empty());

    auto task = startLogin();
    // An error other than access_denied does not stop a callback that has the right state and a
    // code. The success also clears the message left by the last rejected case.
    answer("state=" + sentState() + "&error=server_error&code=C1");
    runUntil([&] { return task.finished(); });
    EXPECT_TRUE(account->profile.get());
    EXPECT_EQ(account->message.get(), "");
}

TEST_F(HalvexAccountTest, BrowserThatCannotOpenOrTakesTooLong) {
    browser->available = false;
    auto task = startLogin();
    runUntil([&] { return task.finished(); });
    EXPECT_EQ(account->message.get(),
              "Não foi possível abrir o navegador para entrar no Halvex OS. Tente novamente.");

    browser->available = true;
    task = startLogin();
    // No answer is given, so the browser wait of 100 ms set in makeAccount runs out.
    runUntil([&] { return task.finished(); });
    EXPECT_EQ(account->message.get(),
              "O login pelo navegador demorou demais. Tente entrar com Halvex OS novamente.");
    EXPECT_FALSE(account->waitingForBrowser.get());
    // An answer that arrives after the time ran out must not sign in or redeem its code.
    answer("state=" + sentState() + "&code=C1");
    io.poll();
    EXPECT_FALSE(account->profile.get());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HalvexAccountTest, AccessRefreshesWithNinetySecondsLeft) {
    // Tests both sides of the limit. With 91 seconds granted, slightly more than 90 remain when
    // access() is called, so A1 is still used; with 90 granted, slightly less remain and the token
    // is renewed.
    expiresIn = 91;
    signIn();
    EXPECT_EQ(runUntilDone(io, account->access()), "A1");
    EXPECT_EQ(requestsWith("refresh_token\""), 0u);

    account->signOut();
    expiresIn = 90;
    signIn();
    EXPECT_EQ(runUntilDone(io, account->access()), "A2");
    // The longer text matches refresh requests only; by now the revocations of the first sign-out
    // may be among the requests too.
    EXPECT_EQ(requestsWith("\"grant_type\":\"refresh_token\""), 1u);
    EXPECT_EQ(HalvexGrant::decode(*keychain().read(key)).access, "A2");
}

TEST_F(HalvexAccountTest, ConcurrentAccessSharesOneRefresh) {
    // The renewed token lasts 30 seconds as well and would be due again at once, so a caller that
    // did not join the running refresh would show up as a second request.
    expiresIn = 30;
    signIn();
    std::vector<std::string> tokens;
    // The coroutine reaches its captures through the lambda object, so `fetch` must outlive both
    // tasks; a temporary lambda would leave them dangling.
    auto fetch = [this, &tokens]() -> asio::awaitable<void> { tokens.push_back(co_await account->access()); };
    auto first = Task::spawn(io.get_executor(), fetch(), "access");
    auto second = Task::spawn(io.get_executor(), fetch(), "access");
    runUntil([&] { return first.finished() && second.finished(); });
    EXPECT_EQ(tokens, (std::vector<std::string>{"A2", "A2"}));
    EXPECT_EQ(requestsWith("\"grant_type\":\"refresh_token\""), 1u);
}

TEST_F(HalvexAccountTest, RefusedRefreshSignsOut) {
    expiresIn = 30;
    signIn();
    // Set after the sign-in, so that there is a session for the refused renewal to end.
    refreshStatus = 401;
    std::string failure;
    auto fetch = [this, &failure]() -> asio::awaitable<void> {
        try {
            co_await account->access();
        } catch (const HalvexAuthError& error) {
            failure = error.what();
        }
    };
    runUntilDone(io, fetch());
    EXPECT_EQ(failure, loginRequiredText);
    EXPECT_FALSE(account->profile.get());
    EXPECT_FALSE(keychain().read(key));
    EXPECT_FALSE(account->canRetryRestore());
    // Signed out by the service: the reason stays for the window and the host to show.
    EXPECT_EQ(account->message.get(), loginRequiredText);
}

TEST_F(HalvexAccountTest, ARefusedAccessTokenIsRenewedBeforeItsTime) {
    signIn();
    // A report about a token that is not the current one changes nothing, so a late refusal of an
    // old token does not cost a renewal. Naming A1 forces one, although it has almost an hour
    // left.
    account->refused("another");
    EXPECT_EQ(runUntilDone(io, account->access()), "A1");
    account->refused("A1");
    EXPECT_EQ(runUntilDone(io, account->access()), "A2");
    EXPECT_EQ(requestsWith("\"grant_type\":\"refresh_token\""), 1u);
}

TEST_F(HalvexAccountTest, RestoreRenewsAnAccessTokenTheServiceNoLongerTakes) {
    storeGrant("A0", 3600s);
    // Only A0 is refused here, so the renewed A2 passes, unlike in
    // RestoreRefusedSignsOutAndRemovesTheItem.
    refusedAccess = "A0";
    runUntilDone(io, account->restore());
    ASSERT_TRUE(account->profile.get()) << account->message.get();
    EXPECT_EQ(HalvexGrant::decode(*keychain().read(key)).access, "A2");
}

TEST_F(HalvexAccountTest, ARenewalThatCannotBeSavedIsKeptAndSavedAtTheNextUse) {
    auto fake = std::make_shared<test::FakeSecretStore>();
    store = fake;
    // The account made by the fixture holds the file store and would not see the fake one.
    account = makeAccount(server.url());
    expiresIn = 30;
    signIn();
    auto stored = fake->items;
    // The sign-in has already stored A1, so it is the renewal's write that fails. The session must
    // go on with A2 while the stored items stay unchanged, however often the token is used.
    fake->failure = SecretStoreStatus::fileStoreUnavailable;
    EXPECT_EQ(runUntilDone(io, account->access()), "A2");
    EXPECT_EQ(account->message.get(),
              "Não foi possível acessar as Chaves do sistema (-29111). O login renovado não foi salvo; o app "
              "continua conectado e tenta salvar de novo.");
    EXPECT_TRUE(account->profile.get());
    EXPECT_EQ(fake->items, stored);
    EXPECT_EQ(runUntilDone(io, account->access()), "A2");
    EXPECT_EQ(fake->items, stored);

    // Once the store works again, the next use of the token saves the grant and takes the warning
    // away.
    fake->failure = 0;
    EXPECT_EQ(runUntilDone(io, account->access()), "A2");
    EXPECT_EQ(HalvexGrant::decode(*keychain().read(key)).access, "A2");
    EXPECT_EQ(account->message.get(), "");
}

TEST_F(HalvexAccountTest, SignOutWhileTheBrowserWaitsLeavesNoMessage) {
    auto task = startLogin();
    account->signOut();
    runUntil([&] { return task.finished(); });
    EXPECT_EQ(account->message.get(), "");
    EXPECT_FALSE(account->waitingForBrowser.get());
    EXPECT_FALSE(account->loading.get());
    // The browser may still answer after the sign-out; that must not redeem the code.
    answer("state=" + sentState() + "&code=C1");
    io.poll();
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HalvexAccountTest, SignOutRevokesBothTokensInTheBackground) {
    signIn();
    account->signOut();
    // Checked before the context runs again: the sign-out clears profile and keychain at once and
    // does not wait for the service.
    EXPECT_FALSE(account->profile.get());
    EXPECT_FALSE(keychain().read(key));
    runUntil([&] { return requestsWith("/oauth/revoke") == 2; });
    // One revocation each for the refresh token and the access token, not two for the same one.
    EXPECT_EQ(requestsWith("\"token\":\"R1\""), 1u);
    EXPECT_EQ(requestsWith("\"token\":\"A1\""), 1u);
    EXPECT_THROW(runUntilDone(io, account->access()), HalvexAuthError);
}

TEST_F(HalvexAccountTest, DesktopBrowserRunsTheProgramWithTheAddressAsItsLastArgument) {
    std::filesystem::create_directories(folder);
    // A shell would split this name at the semicolon and expand $HOME. The file appears under
    // exactly this name only if the address reaches the program as a single argument.
    auto opened = folder / "opened; rm -rf $HOME";
    DesktopBrowser desktop("touch");
    std::string answered;
    ASSERT_TRUE(desktop.open(opened.string(), [&](std::string callback) { answered = std::move(callback); }));
    // The program runs as a process of its own, so its effect has to be waited for.
    EXPECT_TRUE(test::waitUntil([&] { return std::filesystem::exists(opened); }));
    desktop.deliver("com.halvexremote.auth://finished?state=S");
    EXPECT_EQ(answered, "com.halvexremote.auth://finished?state=S");

    DesktopBrowser missing("halvex-no-such-browser");
    // A program that cannot be started must be reported by open() itself, since no callback would
    // follow.
    EXPECT_FALSE(missing.open("https://example.com", [](std::string) {}));
}

}  // namespace
}  // namespace halvex
