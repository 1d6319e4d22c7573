// The whole system in front of two service nodes on one PostgreSQL: nginx terminates TLS with a certificate
// of a test authority that the host and the viewer trust through SSL_CERT_FILE, and routes as deployed. The
// host keeps its presence on one node over wss while the tablet's requests reach the other; when the node
// holding the presence is killed the host comes back through the other, and after every server restarts the
// host signs in again with the refresh token it stored.
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "NginxFront.h"
#include "PostgresServer.h"
#include "ServiceProcess.h"
#include "TestAuthority.h"
#include "support/TestHttpServer.h"
#include "support/WaitUntil.h"
#include "support/XvfbServer.h"
#include "tools/viewer/TabletService.h"
#include "tools/viewer/ViewerSession.h"

namespace halvex::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace http = boost::beast::http;

const std::string online = "\nstatus: Disponível pela internet\n";

std::string textOf(const fs::path& file) {
    std::ifstream input(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++found;
    }
    return found;
}

unsigned short portOf(const std::string& url) {
    return static_cast<unsigned short>(std::stoi(url.substr(url.rfind(':') + 1)));
}

// Whether the node at `url` holds a presence socket, from its metrics page.
bool holdsPresence(const std::string& url) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), portOf(url)});
    http::request<http::empty_body> request(http::verb::get, "/metrics", 11);
    request.set(http::field::host, "127.0.0.1");
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return response.body().find("\nhalvex_service_presence_sockets 1\n") != std::string::npos;
}

class E2eNodesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (PostgresServer::available() && NginxFront::available()) {
            authority = new TestAuthority;
            // The host, the viewer, dev-browser's curl and the test's own tablet calls trust it; one
            // authority for the whole program, since a TLS context reads the file once.
            ::setenv("SSL_CERT_FILE", authority->authority().c_str(), 1);
            ::setenv("CURL_CA_BUNDLE", authority->authority().c_str(), 1);
        }
    }
    static void TearDownTestSuite() {
        delete authority;
        authority = nullptr;
    }

    void SetUp() override {
        if (!authority) {
            GTEST_SKIP() << "PostgreSQL 15 or nginx with its Perl module is not installed";
        }
        char pattern[] = "/tmp/halvex-e2e-nodes-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        for (const auto* folder : {"home/.config", "home/.local/share", "runtime"}) {
            fs::create_directories(root / folder);
        }
        fs::permissions(root / "runtime", fs::perms::owner_all);
        database = std::make_unique<PostgresServer>();
        front.certificate = authority->certificate();
        front.privateKey = authority->privateKey();
        front.crossed = true;
        issuer = "https://127.0.0.1:" + std::to_string(front.port);
        startNodes({0, 0});
        front.nodes = {portOf(nodes[0]->url()), portOf(nodes[1]->url())};
        nginx = std::make_unique<NginxFront>(front);
        ASSERT_EQ(nginx->url(), issuer);
        startHost(true);
        // A clock that changes the screen once a second, so that there are frames to decode.
        scene = std::make_unique<ChildProcess>(std::vector<std::string>{
            "xterm", "-geometry", "80x20+0+0", "-e", HALVEX_DEMO_SCENE, (root / "typed.txt").string()});
    }

    void TearDown() override {
        scene.reset();
        host.reset();
        nginx.reset();
        nodes.clear();
        database.reset();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    void startNodes(const std::vector<unsigned short>& ports) {
        for (auto port : ports) {
            // Access tokens shorter-lived than the host's renewal margin: every token the host needs comes
            // from its refresh token.
            nodes.push_back(std::make_unique<ServiceProcess>(std::vector<std::string>{
                "--auto-approve", "--user", "1:Demo:demo@halvex.test", "--issuer", issuer, "--database",
                database->address(), "--max-connections-per-address", "10000", "--token-lifetime", "80",
                "--port", std::to_string(port)}));
        }
    }

    std::vector<std::string> environment() const {
        auto home = root / "home";
        return {"HOME=" + home.string(),
                "XDG_CONFIG_HOME=" + (home / ".config").string(),
                "XDG_DATA_HOME=" + (home / ".local/share").string(),
                "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root / "no-bus").string(),
                "PATH=" + fs::path(HALVEX_HOST_PROGRAM).parent_path().string() + ":" + std::getenv("PATH")};
    }

    // Without `signIn` the host has only the account it stored.
    void startHost(bool signIn) {
        hostLog = root / ("host-" + std::to_string(runs++) + ".log");
        std::vector<std::string> argv{HALVEX_HOST_PROGRAM, "--headless", "--service", issuer};
        if (signIn) {
            argv.insert(argv.end(), {"--sign-in", "--browser", HALVEX_DEV_BROWSER});
        }
        int log = ::open(hostLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        host = std::make_unique<ChildProcess>(argv, environment(), log);
        ::close(log);
    }

    // Waits until the host has said it is available `times` times since it started.
    bool available(std::size_t times, std::chrono::seconds limit) {
        return waitUntil([&] { return count(textOf(hostLog), online) >= times; }, limit);
    }

    struct Run {
        std::optional<int> status;
        std::string output;
    };
    Run run(std::vector<std::string> argv, std::vector<std::string> env = {}) {
        auto log = root / ("run-" + std::to_string(runs++) + ".log");
        int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ChildProcess program(std::move(argv), std::move(env), output);
        ::close(output);
        auto status = program.wait(60s);
        return {status, textOf(log)};
    }

    // A viewer's session through the front with `options`; its output when it did not decode the frames.
    std::string failedSession(std::vector<std::string> options = {}) {
        auto png = root / ("frame-" + std::to_string(runs) + ".png");
        options.insert(options.begin(), {HALVEX_VIEWER_PROGRAM, "--service", issuer, "--frames", "5",
                                         "--save-png", png.string()});
        auto viewer = run(options);
        if (viewer.status == 0 && fs::exists(png) && fs::file_size(png) > 0) {
            return "";
        }
        return "status " + std::to_string(viewer.status.value_or(-1)) + ": " + viewer.output;
    }

    // The computers of the demo account, as the tablet is told them through the front.
    std::vector<viewer::MacEntry> macs() {
        boost::asio::io_context io;
        viewer::TabletService tablet(io.get_executor(), issuer);
        auto access = runUntilDone(io, tablet.signIn());
        return runUntilDone(io, tablet.macs(access));
    }

    static TestAuthority* authority;
    XvfbServer xvfb{1280, 800};
    fs::path root;
    std::unique_ptr<PostgresServer> database;
    NginxFront::Setup front;
    std::string issuer;
    std::vector<std::unique_ptr<ServiceProcess>> nodes;
    std::unique_ptr<NginxFront> nginx;
    std::unique_ptr<ChildProcess> host;
    fs::path hostLog;
    int runs = 0;
    std::unique_ptr<ChildProcess> scene;
};

TestAuthority* E2eNodesTest::authority = nullptr;

TEST_F(E2eNodesTest, SessionsAndInvitationsCrossNodesOverTlsAndTheHostComesBackWhenItsNodeIsKilled) {
    ASSERT_TRUE(available(1, 60s)) << textOf(hostLog);
    ASSERT_TRUE(holdsPresence(nodes[0]->url())) << "the front gives presence sockets to the first node";
    EXPECT_EQ(failedSession(), "") << "an owner session asked of the second node";

    auto invite = run({HALVEX_HOST_PROGRAM, "--invite"}, environment());
    std::smatch code;
    ASSERT_TRUE(std::regex_search(
        invite.output, code,
        std::regex("^invite: ([A-Z2-7]+) ([A-Z2-7]+) [0-9]{2}:[0-9]{2}$", std::regex::multiline)))
        << invite.output;
    EXPECT_EQ(failedSession({"--kind", "guest", "--invite", code[1], "--password", code[2]}), "")
        << "an invitation made on the first node, used through the second";

    auto untrusted = run({HALVEX_VIEWER_PROGRAM, "--service", issuer, "--frames", "1"},
                         {"SSL_CERT_FILE=" + (root / "no-authority.pem").string()});
    EXPECT_EQ(untrusted.status, viewer::signInFailed) << "a front the viewer cannot verify is refused";

    auto before = count(textOf(hostLog), online);
    ::kill(nodes[0]->process().pid(), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return holdsPresence(nodes[1]->url()); }, 60s))
        << "the host did not come back:\n"
        << textOf(hostLog);
    EXPECT_TRUE(available(before + 1, 30s)) << textOf(hostLog);
    EXPECT_EQ(failedSession(), "");
}

TEST_F(E2eNodesTest, AccountsComputersAndRefreshTokensOutliveARestartOfEveryServer) {
    ASSERT_TRUE(available(1, 60s)) << textOf(hostLog);
    auto before = macs();
    ASSERT_EQ(before.size(), 1u);

    host.reset();
    nginx.reset();
    nodes.clear();
    database->stop();
    ASSERT_TRUE(database->start());
    startNodes(front.nodes);
    nginx = std::make_unique<NginxFront>(front);

    auto after = macs();
    ASSERT_EQ(after.size(), 1u) << "the computer is still known while its host is away";
    EXPECT_EQ(after[0].id, before[0].id);
    EXPECT_EQ(after[0].name, before[0].name);
    EXPECT_EQ(after[0].fingerprint, before[0].fingerprint);

    startHost(false);
    ASSERT_TRUE(available(1, 60s)) << "the host did not sign in with its stored account:\n"
                                   << textOf(hostLog);
    EXPECT_EQ(failedSession(), "");
}

TEST_F(E2eNodesTest, TheHostKeepsItsPresenceThroughADatabaseOutageAndIsReachedAgainThroughTheOtherNode) {
    ASSERT_TRUE(available(1, 60s)) << textOf(hostLog);
    ASSERT_TRUE(holdsPresence(nodes[0]->url()));
    database->stop();
    std::this_thread::sleep_for(15s);
    ASSERT_TRUE(database->start());
    // The tablet's requests reach the second node, the host's presence stays on the first.
    std::string failed = "never tried";
    // A viewer refused while the nodes write their state again tries again in a moment.
    EXPECT_TRUE(waitUntil(
        [&] {
            failed = failedSession();
            return failed.empty();
        },
        60s, 1s))
        << failed;
    EXPECT_EQ(count(textOf(hostLog), "\nproblem: Sem acesso pela internet"), 0u)
        << "the host kept its presence socket:\n"
        << textOf(hostLog);
    EXPECT_TRUE(holdsPresence(nodes[0]->url()));
}

TEST_F(E2eNodesTest, ANodeStoppedWithSigtermSendsItsHostToTheOther) {
    ASSERT_TRUE(available(1, 60s)) << textOf(hostLog);
    ASSERT_TRUE(holdsPresence(nodes[0]->url()));
    ::kill(nodes[0]->process().pid(), SIGTERM);
    EXPECT_TRUE(nodes[0]->process().wait(30s).has_value()) << "the first node ended";
    ASSERT_TRUE(waitUntil([&] { return holdsPresence(nodes[1]->url()); }, 30s))
        << "the host did not come back:\n"
        << textOf(hostLog);
    EXPECT_TRUE(available(2, 30s)) << textOf(hostLog);
    EXPECT_EQ(failedSession(), "");
}

}  // namespace
}  // namespace halvex::test
