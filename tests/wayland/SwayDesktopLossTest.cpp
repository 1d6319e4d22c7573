// The compositor of a sway session missing when the host starts, dying under a running session and coming
// back: runs inside tests/wayland/sway-session.sh, alone, since it kills that session's sway.
#include <gtest/gtest.h>

#include <wayland-client.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "CompositorLoss.h"
#include "WaylandSessionFiles.h"

namespace halvex::test {
namespace {

TEST(SwayDesktopLossTest, TheHostFollowsSwayComingGoingAndComingBack) {
    ASSERT_FALSE(sessionFolder().empty()) << "run through sway-session.sh";
    // The session names sway's IPC socket after its process: sway-ipc.UID.PID.sock.
    std::string socket = std::filesystem::path(std::getenv("SWAYSOCK")).filename().string();
    auto pid = socket.substr(0, socket.rfind('.'));
    pid = pid.substr(pid.rfind('.') + 1);
    Compositor sway{
        std::stoi(pid),
        [] {
            return std::make_unique<ChildProcess>(
                std::vector<std::string>{"sway", "--config", (sessionFolder() / "sway.conf").string()});
        },
        [] {
            auto* display = wl_display_connect(nullptr);
            if (display) {
                wl_display_disconnect(display);
            }
            return display != nullptr;
        },
        {"A captura da tela foi interrompida.", "A conexão com o compositor Wayland foi interrompida.",
         "Não foi possível conectar ao compositor Wayland."}};
    expectTheHostFollows(sway);
}

}  // namespace
}  // namespace halvex::test
