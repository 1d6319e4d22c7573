// The whole system under faults: processes killed or stopped, connections that never speak.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "E2eSystem.h"
#include "support/WaitUntil.h"

namespace halvex::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The items directly in `folder` whose names start with `prefix`.
std::vector<fs::path> itemsStartingWith(const fs::path& folder, const std::string& prefix) {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        if (entry->path().filename().string().starts_with(prefix)) {
            found.push_back(entry->path());
        }
    }
    return found;
}

// The last line the host printed that starts with `key: `, without the key.
std::string lastPrinted(const E2eSystem& system, const std::string& key) {
    std::string found;
    std::istringstream lines(fileText(system.root / "host.log"));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(key + ": ")) {
            found = line.substr(key.size() + 2);
        }
    }
    return found;
}

// A viewer of a changing screen, once it decoded a frame: the host announces the display before its
// capture starts, and only a frame shows that it runs. Null when none comes within a while.
std::unique_ptr<ChildProcess> watchingViewer(E2eSystem& system, const fs::path& log) {
    system.startScene(system.root / "typed.txt");
    auto viewer = system.startViewer({"--frames", "1000000", "--timeout", "120", "--frame-times"}, log);
    if (!waitUntil([&] { return fileText(log).find("frame-time: ") != std::string::npos; }, 30s)) {
        return nullptr;
    }
    return viewer;
}

TEST(FaultsTest, AViewerThatStopsReadingIsEndedByTheHeartbeatLimit) {
    E2eSystem system;
    auto log = system.root / "stopped.log";
    auto viewer = watchingViewer(system, log);
    ASSERT_TRUE(viewer) << fileText(log);
    ASSERT_EQ(lastPrinted(system, "status"), "iPad conectado");
    // Stopped like a tablet out of range: it neither reads nor answers, so the host's sends back up.
    ASSERT_EQ(::kill(viewer->pid(), SIGSTOP), 0);
    EXPECT_TRUE(waitUntil([&] { return lastPrinted(system, "status") == "Disponível pela internet"; }, 40s))
        << "the stopped viewer kept the session: " << lastPrinted(system, "status");
    ::kill(viewer->pid(), SIGKILL);
    auto next = system.viewer({"--frames", "2"});
    EXPECT_EQ(next.status, 0) << next.output;
}

TEST(FaultsTest, AViewerThatTakesTheSessionOverIsServedAndTheFirstIsToldSo) {
    E2eSystem system;
    auto log = system.root / "first.log";
    auto first = watchingViewer(system, log);
    ASSERT_TRUE(first) << fileText(log);
    auto second = system.viewer({"--frames", "2"});
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(first->wait(30s), 6) << fileText(log);
    EXPECT_NE(fileText(log).find("end: Outro dispositivo assumiu a sessão.\n"), std::string::npos)
        << fileText(log);
    auto hostLog = fileText(system.root / "home/.local/state/halvex-remote/halvex-remote.log");
    EXPECT_NE(hostLog.find("Outro dispositivo assumiu a sessão: iPad do dono, sessão "), std::string::npos)
        << hostLog;
}

TEST(FaultsTest, HeadlessHostOutlivesItsXServerAndServesTheNextOne) {
    E2eSystem system;
    auto log = system.root / "x-lost.log";
    auto viewer = watchingViewer(system, log);
    ASSERT_TRUE(viewer) << fileText(log);
    system.xvfb.kill();
    EXPECT_EQ(viewer->wait(10s), 6) << fileText(log);
    EXPECT_NE(fileText(log).find("end: A captura da tela foi interrompida.\n"), std::string::npos)
        << fileText(log);
    const std::string unreachable =
        "A área de trabalho não está acessível. O Halvex Remote volta assim que ela estiver.";
    EXPECT_TRUE(waitUntil([&] { return lastPrinted(system, "problem") == unreachable; }, 10s))
        << fileText(system.root / "host.log");
    ASSERT_TRUE(system.hostRunning()) << fileText(system.root / "host.log");
    // Still online: a session asked for now reaches the host and is refused in the user's words.
    auto refused = system.viewer({"--frames", "1"}, 20s);
    EXPECT_EQ(refused.status, 6) << refused.output;
    EXPECT_NE(refused.output.find("end: "), std::string::npos) << refused.output;

    // A display manager starting the X server again: the host sees it come back by itself.
    system.xvfb.restart();
    EXPECT_TRUE(waitUntil(
        [&] {
            return lastPrinted(system, "problem").empty() &&
                   lastPrinted(system, "status") == "Disponível pela internet";
        },
        10s))
        << fileText(system.root / "host.log");
    auto typed = system.root / "typed-again.txt";
    system.startScene(typed);
    auto next = system.viewer({"--frames", "2", "--click", "200,150", "--type", "again", "--key", "40"}, 30s);
    EXPECT_EQ(next.status, 0) << next.output << fileText(system.root / "host.log");
    // Input reaches the new server too.
    EXPECT_TRUE(waitUntil([&] { return fileText(typed).find("again\n") != std::string::npos; }, 10s))
        << fileText(typed);
    EXPECT_TRUE(system.hostRunning());
}

TEST(FaultsTest, TheWindowedApplicationEndsWithItsXServerWithoutACrash) {
    auto root = fs::temp_directory_path() / ("halvex-windowed-" + std::to_string(::getpid()));
    for (const auto* folder : {"home", "runtime"}) {
        fs::create_directories(root / folder);
    }
    fs::permissions(root / "runtime", fs::perms::owner_all);
    XvfbServer xvfb(1024, 768);
    std::vector<std::string> environment{"HOME=" + (root / "home").string(),
                                         "XDG_CONFIG_HOME=" + (root / "home/.config").string(),
                                         "XDG_DATA_HOME=" + (root / "home/.local/share").string(),
                                         "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
                                         "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root / "no-bus").string(),
                                         "QT_QPA_PLATFORM=xcb"};
    ChildProcess application({HALVEX_HOST_PROGRAM, "--service", "http://127.0.0.1:9"}, environment);
    int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto answers = [&] {
        ChildProcess status({HALVEX_HOST_PROGRAM, "--status"}, environment, quiet);
        return status.wait(10s) == 0;
    };
    bool started = waitUntil(answers, 30s);
    ::close(quiet);
    ASSERT_TRUE(started) << "the application did not start";
    xvfb.kill();
    auto status = application.wait(20s);
    ASSERT_TRUE(status.has_value()) << "the application outlived its X server without a display";
    EXPECT_LT(*status, 128) << "ended by signal " << *status - 128;
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

// Killed while receiving, then started again once the dead host was reaped or while it is still a zombie.
class HostKilledWhileReceiving : public ::testing::TestWithParam<bool> {};

TEST_P(HostKilledWhileReceiving, RemovesItsPartialFileWhenItStartsAgain) {
    E2eSystem system;
    auto downloads = system.root / "home/Downloads";
    // Looks like a transfer folder but carries no mark: another program's, never touched.
    auto foreign = downloads / ".Halvex Remote-other1";
    fs::create_directories(foreign);
    std::ofstream(foreign / "download") << "someone else's";

    auto big = randomFile(system.root / "big.bin", 100'000'000);
    auto log = system.root / "sending.log";
    auto viewer = system.startViewer({"--send-file", big.string(), "--timeout", "120"}, log);
    ASSERT_TRUE(system.hostPrinted("file-offer: big.bin 100000000")) << fileText(log);
    EXPECT_EQ(system.host({"--accept-file"}).status, 0);
    auto receiving = [&] {
        for (const auto& folder : itemsStartingWith(downloads, ".Halvex Remote-")) {
            std::error_code error;
            if (folder != foreign && fs::file_size(folder / "download", error) > 0 && !error) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(waitUntil(receiving, 30s)) << "nothing arrived\n" << fileText(log);

    system.restartHost(SIGKILL, GetParam());
    EXPECT_EQ(itemsStartingWith(downloads, ".Halvex Remote-"), std::vector<fs::path>{foreign});
    EXPECT_EQ(fileText(foreign / "download"), "someone else's");
    EXPECT_TRUE(system.hostPrinted("status: Disponível pela internet"));
}

INSTANTIATE_TEST_SUITE_P(FaultsTest, HostKilledWhileReceiving, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Reaped" : "StillAZombie"; });

}  // namespace
}  // namespace halvex::test
