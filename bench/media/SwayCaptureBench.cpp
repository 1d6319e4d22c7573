// The screen pipeline on sway (wlr-screencopy with damage into shared memory, libswscale, libx264) at
// 1280x800 on a headless sway rendering with pixman: CPU per frame and capture-to-payload latency while
// weston-presentation-shm repaints its window (a turning wheel) every frame, CPU on a still screen, and
// sway's own CPU with and without the session (with the repainting client, and with a still screen). Starts
// its own session through tests/wayland/sway-session.sh.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "CaptureMeasure.h"
#include "app/platform/Displays.h"
#include "app/platform/linux/wlroots/WlrootsDesktop.h"

extern char** environ;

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

// A client repainting its window each frame, stopped when this goes.
class Repainter {
  public:
    Repainter() {
        char name[] = "weston-presentation-shm";
        char* arguments[] = {name, nullptr};
        if (posix_spawnp(&pid_, name, nullptr, nullptr, arguments, environ) != 0) {
            pid_ = 0;
        }
        std::this_thread::sleep_for(1s);
    }
    ~Repainter() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Repainter(const Repainter&) = delete;
    Repainter& operator=(const Repainter&) = delete;
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  private:
    pid_t pid_ = 0;
};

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
        Repainter repainter;
        if (!repainter.running()) {
            std::fprintf(stderr, "bench-capture-sway: weston-presentation-shm did not start\n");
            return 1;
        }
        idleRepainting = bench::idleCompositorCpu(sway);
        moving = bench::measureCapture(desktop, displays.front(), sway, {});
    }
    auto still = bench::measureCapture(desktop, displays.front(), sway, {});
    bench::printCaptureFigures("sway 1.7 (headless, pixman, no GPU) 1280x800", "client painting:", "sway",
                               moving, still, idle);
    std::printf("no session:      sway CPU, client paints %8.1f %%\n",
                idleRepainting * 100 / static_cast<double>(bench::captureRunTime.count()));
    return 0;
}
