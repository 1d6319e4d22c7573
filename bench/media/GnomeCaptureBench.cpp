// The screen pipeline on GNOME's Wayland (mutter's screen cast through PipeWire, cursor composited,
// libswscale, libx264) at 1280x800 on a headless mutter without GPU: CPU per frame and capture-to-payload
// latency while the pointer moves 30 times a second (each move is a frame: the cursor is drawn here),
// CPU on a still screen, and mutter's own CPU with and without the session. Starts its own session
// through tests/wayland/gnome-session.sh.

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
    auto moving = bench::measureCapture(desktop, display, mutter, [&desktop](int step) {
        // The stream made the session before the first step.
        desktop.sessions().live()->pointerMotion(200 + step * 7 % 800, 200 + step * 3 % 400);
    });
    auto still = bench::measureCapture(desktop, display, mutter, {});
    bench::printCaptureFigures("GNOME (mutter 43, headless, no GPU) 1280x800", "pointer moving:", "mutter",
                               moving, still, idle);
    return 0;
}
