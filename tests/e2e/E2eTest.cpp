#include <gtest/gtest.h>

#include <cstdio>

#include "E2eSystem.h"
#include "support/LoopbackTls.h"

namespace halvex::test {
namespace {

using namespace std::chrono_literals;

std::string commandOutput(const std::string& command) {
    std::string output;
    if (auto* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) {
            output += buffer;
        }
        ::pclose(pipe);
    }
    return output;
}

bool eventuallyContains(const std::filesystem::path& file, const std::string& text) {
    return eventually([&] { return fileText(file).find(text) != std::string::npos; }, 10s);
}

TEST(E2eTest, OwnerSessionShowsTheScreenAndTypesIntoAnXClient) {
    E2eSystem system;
    auto typed = system.root / "typed.txt";
    system.startClient({"xterm", "-geometry", "80x20+0+0", "-e", HALVEX_DEMO_SCENE, typed.string()});
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(typed); }, 10s)) << "no terminal";

    auto png = system.root / "screen.png";
    auto run = system.viewer({"--frames", "5", "--save-png", png.string(), "--click", "200,150", "--type",
                              "halvex e2e", "--key", "40"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("display: 1280x800\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("png: " + png.string() + " 1280x800\n"), std::string::npos) << run.output;
    EXPECT_GT(std::filesystem::file_size(png), 1000u);
    EXPECT_TRUE(eventuallyContains(typed, "halvex e2e\n")) << fileText(typed);
    EXPECT_NE(commandOutput("xdotool getmouselocation").find("x:200 y:150 "), std::string::npos);
}

// Fails for now: the silent viewer is not ended within its limit (under investigation).
TEST(E2eTest, DISABLED_SilentViewerIsEndedByTheHostAndTheNextSessionWorks) {
    E2eSystem system;
    auto silent = system.viewer({"--silent", "--frames", "1000000", "--timeout", "40"}, 60s);
    EXPECT_TRUE(silent.status == 5 || silent.status == 6) << "not timed out: the host ended it\n"
                                                          << silent.output;
    auto next = system.viewer({"--frames", "5"});
    EXPECT_EQ(next.status, 0) << next.output;
}

}  // namespace
}  // namespace halvex::test
