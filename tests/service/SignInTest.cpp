// The sign-in page through HTTP against a real halvex-service with accounts in its database (SQLite, and
// PostgreSQL in the twin run): passwords, the CSRF token, the second factor with codes from oathtool, the
// back-off after failures, and the client address behind a trusted proxy.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "RawConnection.h"
#include "ServiceProcess.h"
#include "SignInClient.h"
#include "StoredState.h"
#include "app/account/HalvexService.h"
#include "support/TestHttpServer.h"
#include "support/WaitUntil.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using test::ServiceProcess;
using test::SignInClient;
using Clock = std::chrono::steady_clock;

const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk-plus-some-more-text";
constexpr std::string_view wrongCredentials = "E-mail ou senha incorretos.";

// What `oathtool --totp` prints for the secret, at `at` seconds since the epoch.
std::string oathtool(const std::string& secret, std::int64_t at) {
    char pattern[] = "/tmp/halvex-oathtool-XXXXXX";
    int fd = ::mkstemp(pattern);
    test::ChildProcess tool({"oathtool", "--totp", "-b", "-N", "@" + std::to_string(at), secret}, {}, fd);
    ::close(fd);
    tool.wait(10s);
    std::ifstream in(pattern);
    std::string code;
    std::getline(in, code);
    ::unlink(pattern);
    return code;
}

std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class SignInTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::ChildProcess::available("oathtool")) {
            GTEST_SKIP() << "oathtool is not installed";
        }
        { ServiceProcess created({"--database", database.string()}); }
        test::addAccount(stored.database(), "Ana", "ana@example.com", "cavalo correto bateria");
        test::addAccount(stored.database(), "Bea", "bea@example.com", "grampo de papel");
        test::addAccount(stored.database(), "Caio", "caio@example.com", "senha do caio");
        auto enrolled = test::runServiceCommand(
            {"account", "second-factor", "--database", stored.database(), "--email", "ana@example.com"});
        auto start = enrolled.output.find("secret=") + 7;
        secret = enrolled.output.substr(start, enrolled.output.find('&', start) - start);
        ASSERT_EQ(secret.size(), 32u) << enrolled.output;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // The account a code of the sign-in signs in, through the token endpoint and the profile.
    std::int64_t accountOf(const ServiceProcess& service, const SignInClient::Answer& answer) {
        HalvexService client(io.get_executor(), service.url());
        auto code = test::codeOf(answer.header("Location"));
        if (answer.status != 302 || code.empty()) {
            return 0;
        }
        auto grant = test::runUntilDone(io, client.redeem(code, verifier));
        return test::runUntilDone(io, client.account(grant.access)).id;
    }
    std::string address(const ServiceProcess& service) {
        return HalvexService(io.get_executor(), service.url()).authorizationURL("state-1", verifier);
    }
    std::int64_t idOf(const std::string& email) {
        return stored.number("SELECT id FROM accounts WHERE email = '" + email + "'");
    }

    std::filesystem::path folder = [] {
        auto made = std::filesystem::temp_directory_path() / ("halvex-sign-in-" + std::to_string(::getpid()));
        std::filesystem::create_directories(made);
        return made;
    }();
    std::filesystem::path database = folder / "service.db";
    test::StoredState stored{database};
    std::string secret;
    boost::asio::io_context io;
};

TEST_F(SignInTest, TheSignInTable) {
    ServiceProcess service({"--database", database.string()});

    // The page: its own headers, nothing from elsewhere, the client's name and what it asks for.
    SignInClient bea(service.url(), "127.0.0.11");
    auto page = bea.open(address(service));
    ASSERT_EQ(page.status, 200u);
    EXPECT_EQ(page.header("X-Frame-Options"), "DENY");
    EXPECT_NE(page.header("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
    EXPECT_NE(page.header("Set-Cookie").find("HttpOnly; SameSite=Strict"), std::string::npos);
    EXPECT_NE(page.body.find("Halvex Remote</strong> pede para"), std::string::npos);
    EXPECT_NE(page.body.find("ver seu nome e seu e-mail"), std::string::npos);
    EXPECT_EQ(page.body.find("http"), std::string::npos) << "no address of another site";
    EXPECT_EQ(page.body.find("<script"), std::string::npos);

    // Right password: the code signs in that account, not the first one.
    EXPECT_EQ(accountOf(service, bea.signIn("Bea@Example.com", "grampo de papel")), idOf("bea@example.com"));
    auto replayed = bea.signIn("bea@example.com", "grampo de papel");
    EXPECT_EQ(replayed.status, 400u) << "a replayed form";
    EXPECT_NE(replayed.body.find("venceu ou já foi usado"), std::string::npos);

    // Wrong password and unknown e-mail: the same answer, in about the same time (both check a hash).
    std::vector<double> wrong, unknown;
    for (int round = 0; round < 4; ++round) {
        for (auto [email, times] : {std::pair{std::string("caio@example.com"), &wrong},
                                    std::pair{"nobody" + std::to_string(round) + "@example.com", &unknown}}) {
            SignInClient client(service.url(), "127.0.0." + std::to_string(20 + round));
            client.open(address(service));
            auto started = Clock::now();
            auto answer = client.signIn(email, "not the password");
            times->push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
            EXPECT_EQ(answer.status, 401u) << email;
            EXPECT_NE(answer.body.find(wrongCredentials), std::string::npos) << email;
        }
    }
    std::sort(wrong.begin(), wrong.end());
    std::sort(unknown.begin(), unknown.end());
    std::printf("wrong password: median %.1f ms; unknown e-mail: median %.1f ms\n", wrong[2], unknown[2]);
    EXPECT_GT(unknown[2], wrong[2] / 3) << "an unknown e-mail must not answer without checking a hash";

    // Without the CSRF token in the form or in the cookie, the form is refused and the request kept.
    SignInClient caio(service.url(), "127.0.0.12");
    caio.open(address(service));
    auto noField = caio.post({{"email", "caio@example.com"}, {"password", "senha do caio"}}, false, true);
    EXPECT_EQ(noField.status, 403u);
    auto noCookie = caio.post({{"email", "caio@example.com"}, {"password", "senha do caio"}}, true, false);
    EXPECT_EQ(noCookie.status, 403u);
    EXPECT_EQ(accountOf(service, caio.signIn("caio@example.com", "senha do caio")), idOf("caio@example.com"));

    // The second factor: right, wrong, reused and expired codes from oathtool.
    SignInClient ana(service.url(), "127.0.0.13");
    ana.open(address(service));
    auto asked = ana.signIn("ana@example.com", "cavalo correto bateria");
    ASSERT_EQ(asked.status, 200u);
    EXPECT_NE(asked.body.find("autocomplete=\"one-time-code\""), std::string::npos);
    auto code = oathtool(secret, now());
    auto wrongCode = code == "123456" ? "654321" : "123456";
    EXPECT_EQ(ana.post({{"code", wrongCode}, {"decision", "approve"}}).status, 401u);
    EXPECT_EQ(ana.post({{"code", oathtool(secret, now() - 120)}, {"decision", "approve"}}).status, 401u)
        << "a code four steps old";
    auto signedIn = ana.post({{"code", code}, {"decision", "approve"}});
    EXPECT_EQ(accountOf(service, signedIn), idOf("ana@example.com"));

    SignInClient again(service.url(), "127.0.0.14");
    again.open(address(service));
    ASSERT_EQ(again.signIn("ana@example.com", "cavalo correto bateria").status, 200u);
    auto reused = again.post({{"code", code}, {"decision", "approve"}});
    EXPECT_EQ(reused.status, 401u) << "a code is accepted once";
    EXPECT_NE(reused.body.find("já usado"), std::string::npos);

    // Refusing the page hands the application its "access_denied".
    SignInClient refusing(service.url(), "127.0.0.15");
    refusing.open(address(service));
    auto refused = refusing.post({{"decision", "deny"}});
    EXPECT_EQ(refused.status, 302u);
    EXPECT_NE(refused.header("Location").find("error=access_denied"), std::string::npos);
    EXPECT_GT(stored.number("SELECT count(*) FROM accounts WHERE last_sign_in IS NOT NULL"), 2);
}

TEST_F(SignInTest, FailuresFromAnAddressBackOffWithRetryAfterWhileOthersSignIn) {
    ServiceProcess service({"--database", database.string()});
    SignInClient guesser(service.url(), "127.0.0.30");
    SignInClient::Answer answer;
    for (int attempt = 0; attempt < 16 && answer.status != 429; ++attempt) {
        guesser.open(address(service));
        answer = guesser.signIn("guess" + std::to_string(attempt) + "@example.com", "wrong guess");
    }
    ASSERT_EQ(answer.status, 429u);
    EXPECT_GE(std::stoi(answer.header("Retry-After")), 1);
    EXPECT_NE(answer.body.find("Muitas tentativas sem sucesso. Aguarde"), std::string::npos);
    guesser.open(address(service));
    EXPECT_EQ(guesser.signIn("bea@example.com", "grampo de papel").status, 429u)
        << "the address waits even with the right password";

    SignInClient other(service.url(), "127.0.0.31");
    other.open(address(service));
    EXPECT_EQ(accountOf(service, other.signIn("bea@example.com", "grampo de papel")),
              idOf("bea@example.com"));

    // Failures for one account from many addresses back off that account.
    answer = {};
    for (int attempt = 0; attempt < 16 && answer.status != 429; ++attempt) {
        SignInClient spread(service.url(), "127.0.2." + std::to_string(10 + attempt));
        spread.open(address(service));
        answer = spread.signIn("caio@example.com", "wrong guess");
    }
    EXPECT_EQ(answer.status, 429u);
}

TEST_F(SignInTest, BehindTheTrustedProxyTheForwardedAddressCountsAndForgedOnesDoNot) {
    ServiceProcess service({"--database", database.string(), "--trusted-proxy", "127.0.0.1"});
    auto lockOut = [&](SignInClient& client) {
        SignInClient::Answer answer;
        for (int attempt = 0; attempt < 16 && answer.status != 429; ++attempt) {
            client.open(address(service));
            answer = client.signIn("guess" + std::to_string(attempt) + "@example.com", "wrong guess");
        }
        return answer.status;
    };
    // Through the proxy, one client's failures hold back that client, not everyone behind the proxy.
    SignInClient proxied(service.url(), "127.0.0.1", {"X-Forwarded-For: 198.51.100.7"});
    EXPECT_EQ(lockOut(proxied), 429u);
    SignInClient neighbour(service.url(), "127.0.0.1", {"X-Forwarded-For: 198.51.100.8"});
    neighbour.open(address(service));
    EXPECT_EQ(accountOf(service, neighbour.signIn("bea@example.com", "grampo de papel")),
              idOf("bea@example.com"));

    // From elsewhere the header is ignored: naming the locked-out address changes nothing, and naming a
    // new one on each attempt does not escape the limit.
    SignInClient forgedLocked(service.url(), "127.0.0.40", {"X-Forwarded-For: 198.51.100.7"});
    forgedLocked.open(address(service));
    EXPECT_EQ(accountOf(service, forgedLocked.signIn("caio@example.com", "senha do caio")),
              idOf("caio@example.com"));
    SignInClient forger(service.url(), "127.0.0.41");
    SignInClient::Answer answer;
    for (int attempt = 0; attempt < 16 && answer.status != 429; ++attempt) {
        forger.headers = {"X-Forwarded-For: 203.0.113." + std::to_string(attempt), "X-Real-IP: 203.0.113.99"};
        forger.open(address(service));
        answer = forger.signIn("guess" + std::to_string(attempt) + "@example.com", "wrong guess");
    }
    EXPECT_EQ(answer.status, 429u);
}

// Today's flood: sign-in pages asked without end, and wrong passwords from many addresses at once.
TEST_F(SignInTest, FloodsOfSignInPagesAndWrongPasswordsKeepMemoryBoundedAndOthersSignIn) {
    ServiceProcess service({"--database", database.string()});
    auto signInPage = address(service);
    {
        SignInClient warm(service.url(), "127.0.0.50");
        warm.open(signInPage);
        warm.signIn("caio@example.com", "senha do caio");
    }
    auto before = service.residentKilobytes();

    std::vector<std::thread> flooders;
    std::atomic<int> pages = 0;
    for (int thread = 0; thread < 4; ++thread) {
        flooders.emplace_back([&, thread] {
            for (int index = 0; index < 5000; ++index) {
                SignInClient flooder(service.url(), test::floodSource(thread * 5000 + index, 100));
                pages += flooder.open(signInPage).status == 200;
            }
        });
    }
    for (auto& flooder : flooders) {
        flooder.join();
    }
    auto afterPages = service.residentKilobytes();
    std::printf("sign-in pages: %d answered; memory %ld kB before, %ld kB after\n", pages.load(), before,
                afterPages);
    EXPECT_EQ(pages.load(), 20000);
    EXPECT_LT(afterPages - before, 16 * 1024) << "pages are kept 8 per address and 10,000 in all";

    // Wrong passwords from 8 addresses at once; Argon2id runs two at a time, so memory stays bounded while
    // another account still signs in.
    std::atomic<bool> flooding = true;
    std::atomic<int> refused = 0;
    flooders.clear();
    for (int thread = 0; thread < 8; ++thread) {
        flooders.emplace_back([&, thread] {
            for (int attempt = 0; flooding; ++attempt) {
                SignInClient guesser(service.url(), "127.0.4." + std::to_string(thread * 30 + attempt % 30));
                guesser.open(signInPage);
                auto status =
                    guesser.signIn("guess" + std::to_string(attempt) + "@example.com", "wrong").status;
                refused += status == 401 || status == 429;
            }
        });
    }
    // The peak is sampled until the flood has had a score of passwords hashed and refused.
    long peak = 0;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            peak = std::max(peak, service.residentKilobytes());
            return refused.load() >= 20;
        },
        60s))
        << refused.load() << " refused";
    SignInClient owner(service.url(), "127.0.0.51");
    owner.open(signInPage);
    auto started = Clock::now();
    auto signedIn = owner.signIn("bea@example.com", "grampo de papel");
    auto took = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    flooding = false;
    for (auto& flooder : flooders) {
        flooder.join();
    }
    std::printf("wrong passwords: %d refused; memory peak %ld kB; another account signed in in %.0f ms\n",
                refused.load(), peak, took);
    EXPECT_EQ(accountOf(service, signedIn), idOf("bea@example.com"));
    EXPECT_GT(refused.load(), 8);
    EXPECT_LT(peak - before, 3 * 64 * 1024) << "at most two hashes of 64 MiB at once";
}

}  // namespace
}  // namespace halvex
