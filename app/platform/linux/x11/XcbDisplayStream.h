#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/platform/DisplayStream.h"
#include "app/platform/linux/video/FrameConverter.h"

namespace halvex {

// The display stream on X: SHM images of the display's rectangle of the root window, taken only after
// DAMAGE reported a change or the pointer moved, with the XFIXES cursor composited, converted and
// scaled to NV12. Runs on its own capture thread.
class XcbDisplayStream : public DisplayStream {
  public:
    XcbDisplayStream(const ShareableDisplay& display, const DisplayStreamConfiguration& configuration);
    ~XcbDisplayStream() override;
    XcbDisplayStream(const XcbDisplayStream&) = delete;
    XcbDisplayStream& operator=(const XcbDisplayStream&) = delete;

    void start(Output output, Executor queue, Failure failure) override;
    void stop() override;

  private:
    using Clock = std::chrono::steady_clock;
    struct Schedule;

    void connect();
    void queryExtensions();
    void attachSegment();
    void run(Output output, Executor queue, Failure failure);
    void readNotices(xcb_generic_event_t* (*next)(xcb_connection_t*), Schedule& schedule);
    // Waits for the server or `due`; false when the stream is told to stop.
    bool sleepUntil(Clock::time_point due);
    void deliver(std::unique_ptr<PixelBuffer> image, Clock::time_point now, const Output& output,
                 const Executor& queue);
    bool pointerMoved();
    // Frames released by the receiver, kept for the next ones instead of a fresh allocation each.
    struct Pool {
        std::mutex lock;
        std::vector<std::unique_ptr<PixelBuffer>> free;
    };

    std::unique_ptr<PixelBuffer> takeFrame();
    std::unique_ptr<PixelBuffer> pooledFrame();
    void release();

    ShareableDisplay display_;
    DisplayStreamConfiguration configuration_;
    int x_ = 0;
    int y_ = 0;
    int width_ = 0;
    int height_ = 0;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    std::uint32_t segment_ = 0;
    std::uint8_t* pixels_ = nullptr;
    std::uint32_t damage_ = 0;
    std::uint8_t damageNotify_ = 0;
    std::uint8_t cursorNotify_ = 0;
    std::optional<FrameConverter> converter_;
    int wake_[2] = {-1, -1};
    int pointerX_ = -1;
    int pointerY_ = -1;
    // Frames handed out and not yet released by the receiver.
    std::shared_ptr<std::atomic<int>> held_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<Pool> pool_ = std::make_shared<Pool>();
    std::thread thread_;
};

}  // namespace halvex
