#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/platform/DisplayStream.h"
#include "app/platform/linux/video/FrameConverter.h"
#include "app/platform/linux/wlroots/WlrConnection.h"

struct zwlr_screencopy_frame_v1;
struct zwlr_screencopy_frame_v1_listener;

namespace halvex {

// The display stream on a wlroots compositor: frames of one output copied by the compositor into shared
// memory through wlr-screencopy, converted and scaled to NV12. Where the compositor offers
// copy_with_damage, each copy after the first waits for the output to change; otherwise a copy is taken each
// frame interval and handed out only when it differs from the last one. Runs on its own capture thread with
// its own connection.
class WlrDisplayStream : public DisplayStream {
  public:
    WlrDisplayStream(const ShareableDisplay& display, const DisplayStreamConfiguration& configuration);
    ~WlrDisplayStream() override;
    WlrDisplayStream(const WlrDisplayStream&) = delete;
    WlrDisplayStream& operator=(const WlrDisplayStream&) = delete;

    void start(Output output, Executor queue, Failure failure) override;
    void stop() override;

  private:
    struct Buffer {
        int fd = -1;
        std::uint8_t* pixels = nullptr;
        std::size_t size = 0;
        wl_buffer* buffer = nullptr;
        std::uint32_t format = 0;
        int width = 0;
        int height = 0;
        int stride = 0;
    };

    using Clock = std::chrono::steady_clock;

    void run(Output output, Executor queue, Failure failure);
    // Reads the compositor's events, waiting up to `wait` ms (-1: no limit); false when told to stop.
    bool dispatch(int wait);
    // Counts the copy just done; whether it shows the same picture as the last one handed out.
    bool unchanged();
    void deliver(std::shared_ptr<PixelBuffer> image, Clock::time_point copied, const Output& output,
                 const Executor& queue);
    void capture();
    bool prepareBuffer(std::uint32_t format, int width, int height, int stride);
    std::shared_ptr<PixelBuffer> convert();
    void releaseBuffer();
    void release();

    static void onBuffer(void* self, zwlr_screencopy_frame_v1* frame, std::uint32_t format,
                         std::uint32_t width, std::uint32_t height, std::uint32_t stride);
    static void onFlags(void* self, zwlr_screencopy_frame_v1* frame, std::uint32_t flags);
    static void onReady(void* self, zwlr_screencopy_frame_v1* frame, std::uint32_t secondsHigh,
                        std::uint32_t secondsLow, std::uint32_t nanoseconds);
    static void onFailed(void* self, zwlr_screencopy_frame_v1* frame);
    static void onDamage(void* self, zwlr_screencopy_frame_v1* frame, std::uint32_t x, std::uint32_t y,
                         std::uint32_t width, std::uint32_t height);
    static void onDmabuf(void* self, zwlr_screencopy_frame_v1* frame, std::uint32_t format,
                         std::uint32_t width, std::uint32_t height);
    static void onBufferDone(void* self, zwlr_screencopy_frame_v1* frame);
    static const ::zwlr_screencopy_frame_v1_listener frameListener;

    ShareableDisplay display_;
    DisplayStreamConfiguration configuration_;
    std::unique_ptr<WlrConnection> connection_;
    wl_output* output_ = nullptr;
    zwlr_screencopy_frame_v1* frame_ = nullptr;
    Buffer buffer_;
    // What the frame in flight offered and how it went.
    std::uint32_t offeredFormat_ = 0;
    int offeredWidth_ = 0;
    int offeredHeight_ = 0;
    int offeredStride_ = 0;
    bool offered_ = false;
    bool yInverted_ = false;
    bool ready_ = false;
    bool failed_ = false;
    bool copied_ = false;
    // Copies done so far.
    int copies_ = 0;
    // The last picture handed out, to tell a still screen where no damage is reported.
    std::vector<std::uint8_t> previous_;
    std::optional<FrameConverter> converter_;
    int wake_[2] = {-1, -1};
    std::shared_ptr<std::atomic<int>> held_ = std::make_shared<std::atomic<int>>(0);
    std::thread thread_;
};

}  // namespace halvex
