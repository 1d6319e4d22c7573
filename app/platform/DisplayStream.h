#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

#include "app/base/Executors.h"
#include "app/platform/ShareableDisplay.h"
#include "app/platform/VideoSample.h"

namespace halvex {

// What the display stream delivers.
struct DisplayStreamConfiguration {
    int width = 0;
    int height = 0;
    std::chrono::nanoseconds minimumFrameInterval{1000000000 / 30};
    int queueDepth = 3;
    bool showsCursor = true;
};

// The changing picture of one display, scaled to the configured size. Frames come only after the screen
// changed, on average at most one per minimum frame interval, and no more than `queueDepth` are held by the
// receiver at once.
class DisplayStream {
  public:
    using Output = std::function<void(VideoSample)>;
    // The stream stopped by itself because of this error.
    using Failure = std::function<void(std::exception_ptr)>;

    virtual ~DisplayStream() = default;

    // Starts delivering: `output` runs on `queue`, `failure` on the stream's own thread. Throws
    // `RemoteError` when the display cannot be captured.
    virtual void start(Output output, Executor queue, Failure failure) = 0;
    // Stops delivering; returns once no further sample will be posted. Blocks briefly.
    virtual void stop() = 0;
};

}  // namespace halvex
