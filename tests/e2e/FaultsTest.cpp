// The whole system under faults: processes killed or stopped, connections that never speak.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "E2eSystem.h"
#include "support/LoopbackTls.h"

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

TEST(FaultsTest, HostKilledWhileReceivingRemovesItsPartialFileWhenItStartsAgain) {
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

    system.restartHost(SIGKILL);
    EXPECT_EQ(itemsStartingWith(downloads, ".Halvex Remote-"), std::vector<fs::path>{foreign});
    EXPECT_EQ(fileText(foreign / "download"), "someone else's");
    EXPECT_TRUE(system.hostPrinted("status: Disponível pela internet"));
}

}  // namespace
}  // namespace halvex::test
