// The screen pipeline on sway (wlr-screencopy with damage into shared memory, libyuv, libx264) at
// 1280x800 on a headless sway rendering with pixman: CPU per frame and notice-to-payload latency while
// the moving picture's client repaints its full-screen window 30 times a second, beside the same client
// on an X server of the same size in the same run; CPU on a still screen, and sway's own CPU with and
// without the session (with the repainting client, and with a still screen). Starts its own session
// through tests/wayland/sway-session.sh.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "CaptureMeasure.h"
#include "app/platform/Displays.h"
#include "app/platform/linux/wlroots/WlrootsDesktop.h"

namespace {

using namespace std::chrono_literals;

// The sway of this session: the one reading the session's own configuration.
pid_t swayOf(const std::string& folder) {
    auto config = folder + "/sway.conf";
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream file(entry.path() / "cmdline");
        std::string line((std::istreambuf_iterator<char>(file)), {});
        if (line.rfind("sway", 0) == 0 && line.find(config) != std::string::npos) {
            return static_cast<pid_t>(std::stol(entry.path().filename().string()));
        }
    }
    return 0;
}

}  // namespace

int main(int, char** argv) {
    using namespace halvex;
    const char* folder = bench::sessionFolder(HALVEX_SWAY_SESSION, argv[0]);
    if (!folder) {
        return 1;
    }
    pid_t sway = swayOf(folder);
    if (sway == 0) {
        std::fprintf(stderr, "bench-capture-sway: sway not found\n");
        return 1;
    }
    boost::asio::io_context context;
    auto listed =
        boost::asio::co_spawn(context, WlrootsDesktop().displays()->shareable(), boost::asio::use_future);
    context.run();
    auto displays = listed.get();
    if (displays.size() != 1) {
        std::fprintf(stderr, "bench-capture-sway: %zu outputs, not one\n", displays.size());
        return 1;
    }
    double idle = bench::idleCompositorCpu(sway);
    WlrootsDesktop desktop;
    bench::CaptureFigures moving;
    double idleRepainting = 0;
    {
        bench::PictureClient client("wayland");
        if (!client.running()) {
            std::fprintf(stderr, "bench-capture-sway: the picture's client did not start\n");
            return 1;
        }
        idleRepainting = bench::idleCompositorCpu(sway);
        moving = bench::measureCapture(desktop, displays.front(), sway, {});
    }
    auto still = bench::measureCapture(desktop, displays.front(), sway, {});
    auto x11 = bench::measureX11(1280, 800);
    bench::printCaptureFigures("sway 1.7 (headless, pixman, no GPU) 1280x800", "client painting:", "sway",
                               moving, still, idle, x11);
    std::printf("no session:      sway CPU, client paints %8.1f %%\n",
                idleRepainting * 100 / static_cast<double>(bench::captureRunTime.count()));
    return 0;
}
