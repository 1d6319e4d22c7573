#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <vector>

#include "app/platform/Desktop.h"
#include "app/platform/DisplayStream.h"

namespace halvex::bench {

// How long each measured run lasts.
constexpr std::chrono::seconds captureRunTime{5};

// The folder of the session this program runs in; outside one, runs `program` again inside a
// session that `script` starts, with the moving picture's client on its path, and returns null only
// when that cannot be done.
const char* sessionFolder(const char* script, const char* program);

// The moving picture in a full-screen window of Qt's `platform` ("wayland", "xcb"), repainted 30 times
// a second: the same picture on every desktop. Stopped when this goes.
class PictureClient {
  public:
    explicit PictureClient(const char* platform);
    ~PictureClient();
    PictureClient(const PictureClient&) = delete;
    PictureClient& operator=(const PictureClient&) = delete;
    bool running() const;

  private:
    pid_t pid_ = 0;
};

// CPU seconds of process `pid` so far (user and system), from /proc.
double processCpu(pid_t pid);

struct CaptureFigures {
    int frames = 0;
    double cpu = 0;
    double compositorCpu = 0;
    std::vector<double> latencies;
};

// Streams `display` at its own size through the H.264 encoder for `captureRunTime`, calling `tick` (when
// set) every 33 ms with a step count, and measures this process's CPU, the compositor's CPU and each
// payload's latency from the change its frame shows to its send.
CaptureFigures measureCapture(Desktop& desktop, const ShareableDisplay& display, pid_t compositor,
                              const std::function<void(int step)>& tick);

// The same measure on an X server of `width` × `height` of its own with the same client, for the ratio.
CaptureFigures measureX11(int width, int height);

// The compositor's CPU over `captureRunTime` with no stream.
double idleCompositorCpu(pid_t compositor);

// Prints the figures of a moving and a still run, the compositor's CPU without a session, and the moving
// run's CPU per frame beside X11's.
void printCaptureFigures(const char* title, const char* motion, const char* compositorName,
                         const CaptureFigures& moving, const CaptureFigures& still, double idleCpu,
                         const CaptureFigures& x11);

}  // namespace halvex::bench
