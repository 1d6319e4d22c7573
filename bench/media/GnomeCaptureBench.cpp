// The screen pipeline on GNOME's Wayland (mutter's screen cast through PipeWire, cursor composited,
// libyuv, libx264) at 1280x800 on a headless mutter without GPU: CPU per frame and notice-to-payload
// latency while the moving picture's client repaints its full-screen window 30 times a second, beside
// the same client on an X server of the same size in the same run; CPU on a still screen, and mutter's
// own CPU with and without the session. Starts its own session through tests/wayland/gnome-session.sh.

#include <cstdio>
#include <fstream>
#include <string>

#include "CaptureMeasure.h"
#include "app/platform/linux/gnome/GnomeDesktop.h"
#include "app/platform/linux/gnome/MutterMonitors.h"

int main(int, char** argv) {
    using namespace halvex;
    const char* folder = bench::sessionFolder(HALVEX_GNOME_SESSION, argv[0]);
    if (!folder) {
        return 1;
    }
    pid_t mutter = 0;
    std::ifstream(std::string(folder) + "/mutter.pid") >> mutter;
    double idle = bench::idleCompositorCpu(mutter);
    ShareableDisplay display{mutterDisplayID("Meta-0"), {0, 0, 1280, 800}};
    GnomeDesktop desktop;
    bench::CaptureFigures moving;
    {
        bench::PictureClient client("wayland");
        if (!client.running()) {
            std::fprintf(stderr, "bench-capture-gnome: the picture's client did not start\n");
            return 1;
        }
        moving = bench::measureCapture(desktop, display, mutter, {});
    }
    auto still = bench::measureCapture(desktop, display, mutter, {});
    auto x11 = bench::measureX11(1280, 800);
    bench::printCaptureFigures("GNOME (mutter 43, headless, no GPU) 1280x800", "client painting:", "mutter",
                               moving, still, idle, x11);
    return 0;
}
