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
// session that `script` starts, and returns null only when that cannot be done.
const char* sessionFolder(const char* script, const char* program);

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

// The compositor's CPU over `captureRunTime` with no stream.
double idleCompositorCpu(pid_t compositor);

// Prints the figures of a moving and a still run and the compositor's CPU without a session.
void printCaptureFigures(const char* title, const char* motion, const char* compositorName,
                         const CaptureFigures& moving, const CaptureFigures& still, double idleCpu);

}  // namespace halvex::bench
