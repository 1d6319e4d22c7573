// The real halvex-remote binary, headless, against the real development service under a private Xvfb:
// sign-in through the scripted browser, commands over the local socket, hand-over and termination.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "service/ServiceProcess.h"
#include "support/ChildProcess.h"
#include "support/WaitUntil.h"
#include "support/XvfbServer.h"

namespace halvex::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HeadlessBinaryTest : public ::testing::Test {
  protected:
    HeadlessBinaryTest() {
        std::string pattern = (fs::temp_directory_path() / "halvex-headless-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        for (auto sub : {"run", "config", "data", "home"}) {
            fs::create_directories(folder / sub);
        }
        fs::permissions(folder / "run", fs::perms::owner_all);
        environment = {
            "XDG_RUNTIME_DIR=" + (folder / "run").string(), "XDG_CONFIG_HOME=" + (folder / "config").string(),
            "XDG_DATA_HOME=" + (folder / "data").string(), "HOME=" + (folder / "home").string(),
            // No session bus: the keychain is the file store, as on an unattended machine.
            "DBUS_SESSION_BUS_ADDRESS=disabled:",
            "PATH=" + fs::path(HALVEX_REMOTE_PROGRAM).parent_path().string() + ":" + std::getenv("PATH")};
    }

    ~HeadlessBinaryTest() override {
        instance.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // Starts the instance with its standard output in a file of the test folder.
    void startInstance(std::vector<std::string> options) {
        int out = ::open((folder / "instance.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<std::string> argv{HALVEX_REMOTE_PROGRAM};
        argv.insert(argv.end(), options.begin(), options.end());
        instance = std::make_unique<ChildProcess>(argv, environment, out);
        ::close(out);
    }

    std::string instanceOutput() const {
        std::ifstream in(folder / "instance.out");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool instanceSays(const std::string& line, std::chrono::seconds limit = 30s) {
        return test::waitUntil([&] { return instanceOutput().find(line) != std::string::npos; }, limit);
    }

    // Runs a second halvex-remote with `options` and returns its exit status and output.
    std::pair<int, std::string> command(std::vector<std::string> options) {
        auto out = folder / "command.out";
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<std::string> argv{HALVEX_REMOTE_PROGRAM};
        argv.insert(argv.end(), options.begin(), options.end());
        ChildProcess process(argv, environment, fd);
        ::close(fd);
        auto status = process.wait(30s);
        std::ifstream in(out);
        std::ostringstream text;
        text << in.rdbuf();
        return {status.value_or(-1), text.str()};
    }

    XvfbServer xvfb;
    ServiceProcess service{{"--auto-approve"}};
    fs::path folder;
    std::vector<std::string> environment;
    std::unique_ptr<ChildProcess> instance;
};

TEST_F(HeadlessBinaryTest, SignsInServesCommandsHandsOverAndStopsCleanly) {
    startInstance({"--headless", "--service", service.url(), "--sign-in", "--browser", HALVEX_DEV_BROWSER});
    ASSERT_TRUE(instanceSays("status: Disponível pela internet")) << instanceOutput();
    EXPECT_NE(instanceOutput().find("account: "), std::string::npos);

    auto [statusCode, status] = command({"--status"});
    EXPECT_EQ(statusCode, 0);
    EXPECT_NE(status.find("status: Disponível pela internet"), std::string::npos) << status;

    auto [inviteCode, invite] = command({"--invite"});
    EXPECT_EQ(inviteCode, 0);
    EXPECT_TRUE(std::regex_search(invite, std::regex("invite: [A-Z2-7]{12} [A-Z2-7]{16} [0-9]{2}:[0-9]{2}")))
        << invite;

    // A second start hands its arguments to the running instance and leaves.
    auto [secondCode, second] = command({"--headless", "--service", service.url()});
    EXPECT_EQ(secondCode, 0) << second;
    EXPECT_TRUE(instance->running());

    auto [stopCode, stopped] = command({"--stop"});
    EXPECT_EQ(stopCode, 0);
    EXPECT_NE(stopped.find("status: Desligado"), std::string::npos) << stopped;

    pid_t group = instance->pid();
    ::kill(group, SIGTERM);
    EXPECT_EQ(instance->wait(15s), 0);
    // Nothing it started outlives it.
    EXPECT_EQ(::kill(-group, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(HeadlessBinaryTest, TerminationWhileTheBrowserSignInWaitsEndsCleanly) {
    // The browser opens and never calls back, so the sign-in waits for its answer once it has opened.
    auto browser = folder / "browser";
    auto opened = folder / "opened";
    {
        std::ofstream script(browser);
        script << "#!/bin/sh\necho \"$1\" > '" << opened.string() << "'\n";
    }
    fs::permissions(browser, fs::perms::owner_all);
    startInstance({"--headless", "--service", service.url(), "--sign-in", "--browser", browser.string()});
    ASSERT_TRUE(instanceSays("status: Desligado")) << instanceOutput();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(opened); }, 30s)) << instanceOutput();
    ::kill(instance->pid(), SIGTERM);
    EXPECT_EQ(instance->wait(15s), 0);
}

TEST_F(HeadlessBinaryTest, CommandsWithoutAnInstanceFail) {
    EXPECT_EQ(command({"--status"}).first, 1);
    EXPECT_EQ(command({"--stop"}).first, 1);
}

}  // namespace
}  // namespace halvex::test
