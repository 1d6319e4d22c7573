// The whole system in front of two service nodes: nginx, with the deployed routing, passes to either node,
// the host keeps its presence through it and serves an owner session whose picture the viewer
// decodes; when the node holding the host's presence is killed, the host comes back through the other and
// serves again.
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "NginxFront.h"
#include "PostgresServer.h"
#include "ServiceProcess.h"
#include "support/XvfbServer.h"

namespace halvex::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace http = boost::beast::http;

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

// How many presence sockets the node at `url` holds, from its metrics page.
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
    void SetUp() override {
        if (!PostgresServer::available() || !NginxFront::available()) {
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
        auto port = NginxFront::freePort();
        front = "http://127.0.0.1:" + std::to_string(port);
        for (int node = 0; node < 2; ++node) {
            nodes.push_back(std::make_unique<ServiceProcess>(std::vector<std::string>{
                "--auto-approve", "--user", "1:Demo:demo@halvex.test", "--issuer", front, "--database",
                database->address(), "--max-connections-per-address", "10000"}));
        }
        nginx = std::make_unique<NginxFront>(
            std::vector<unsigned short>{portOf(nodes[0]->url()), portOf(nodes[1]->url())}, port);
        auto home = root / "home";
        int log = ::open((root / "host.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        host = std::make_unique<ChildProcess>(
            std::vector<std::string>{HALVEX_HOST_PROGRAM, "--headless", "--service", front, "--sign-in",
                                     "--browser", HALVEX_DEV_BROWSER},
            std::vector<std::string>{
                "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                "XDG_DATA_HOME=" + (home / ".local/share").string(),
                "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root / "no-bus").string(),
                "PATH=" + fs::path(HALVEX_HOST_PROGRAM).parent_path().string() + ":" + std::getenv("PATH")},
            log);
        ::close(log);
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

    // Waits until the host has said it is available `times` times.
    bool available(std::size_t times, std::chrono::seconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (count(textOf(root / "host.log"), "\nstatus: Disponível pela internet\n") >= times) {
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // A viewer's owner session through the proxy; its output when it did not decode the frames.
    std::string failedSession(const std::string& name) {
        auto png = root / (name + ".png");
        auto log = root / (name + ".log");
        int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ChildProcess viewer(
            {HALVEX_VIEWER_PROGRAM, "--service", front, "--frames", "5", "--save-png", png.string()}, {},
            output);
        ::close(output);
        auto status = viewer.wait(60s);
        if (status == 0 && fs::exists(png) && fs::file_size(png) > 0) {
            return "";
        }
        return "status " + std::to_string(status.value_or(-1)) + ": " + textOf(log);
    }

    XvfbServer xvfb{1280, 800};
    fs::path root;
    std::unique_ptr<PostgresServer> database;
    std::string front;
    std::vector<std::unique_ptr<ServiceProcess>> nodes;
    std::unique_ptr<NginxFront> nginx;
    std::unique_ptr<ChildProcess> host;
    std::unique_ptr<ChildProcess> scene;
};

TEST_F(E2eNodesTest, TheHostServesThroughNginxAndComesBackThroughTheOtherNodeWhenItsNodeIsKilled) {
    ASSERT_TRUE(available(1, 60s)) << textOf(root / "host.log");
    EXPECT_EQ(failedSession("first"), "");

    auto holder = holdsPresence(nodes[0]->url()) ? 0 : 1;
    ASSERT_TRUE(holdsPresence(nodes[holder]->url()));
    auto before = count(textOf(root / "host.log"), "\nstatus: Disponível pela internet\n");
    ::kill(nodes[holder]->process().pid(), SIGKILL);
    ASSERT_TRUE(available(before + 1, 60s)) << "the host did not come back:\n" << textOf(root / "host.log");
    EXPECT_TRUE(holdsPresence(nodes[1 - holder]->url()));
    EXPECT_EQ(failedSession("after"), "");
}

}  // namespace
}  // namespace halvex::test
