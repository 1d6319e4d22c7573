#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/base/Bytes.h"
#include "app/base/Log.h"
#include "app/platform/SecretStoreStatus.h"
#include "app/platform/SystemSecretStore.h"
#include "wayland/PrivateBus.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

// A keyring daemon that the bus starts but that cannot come up (as under a user without a home) never
// takes its name: the start-up probe gives up on it soon and the host keeps its keys in the file store,
// saying why.
TEST(SecretServiceProbeTest, AServiceThatTheBusStartsButNeverAnswersFallsBackToTheFileStore) {
    auto folder = fs::temp_directory_path() / ("halvex-probe-" + std::to_string(getpid()));
    fs::create_directories(folder / "services");
    // Runs as long as the bus and never owns the name.
    std::ofstream(folder / "services" / "org.freedesktop.secrets.service")
        << "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/usr/bin/dbus-monitor --session\n";
    {
        test::PrivateBus bus(folder, folder / "services");
        ASSERT_FALSE(bus.address().empty()) << "dbus-daemon gave no address";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
        std::vector<std::string> lines;
        auto previous =
            Log::setSink([&](LogCategory, LogLevel, std::string_view line) { lines.emplace_back(line); });
        auto store = systemSecretStore();
        EXPECT_EQ(store->add({{"service", "s"}, {"account", "a"}}, asBytes("k")), SecretStoreStatus::success);
        Log::setSink(previous);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("(org.freedesktop.secrets não respondeu em 2 s)"), std::string::npos)
            << lines[0];
        EXPECT_TRUE(fs::exists(folder / "halvex-remote" / "keychain.json"));
    }
    fs::remove_all(folder);
}

}  // namespace
}  // namespace halvex
