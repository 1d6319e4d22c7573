#pragma once

#include <pipewire/pipewire.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/platform/DisplayStream.h"
#include "app/platform/linux/video/FrameConverter.h"
#include "app/platform/linux/video/FramePacer.h"

namespace halvex {

// Where a compositor sends a display's picture.
struct PipeWireSource {
    std::uint32_t node = 0;
    // A connection to PipeWire handed over by the compositor, or -1 for the session's own daemon.
    int fd = -1;
    // Keeps the compositor's side of the stream alive while the picture is wanted.
    std::shared_ptr<void> session;
};

// The display stream of a compositor that casts the screen to PipeWire: BGRx buffers in shared memory,
// delivered only when the picture or the pointer changed, the cursor composited from the stream's cursor
// metadata, converted and scaled to NV12. Runs on PipeWire's own loop thread.
class PipeWireDisplayStream : public DisplayStream {
  public:
    // `open` starts the compositor's cast when the stream starts; it throws RemoteError when it cannot.
    PipeWireDisplayStream(std::function<PipeWireSource()> open,
                          const DisplayStreamConfiguration& configuration);
    ~PipeWireDisplayStream() override;
    PipeWireDisplayStream(const PipeWireDisplayStream&) = delete;
    PipeWireDisplayStream& operator=(const PipeWireDisplayStream&) = delete;

    void start(Output output, Executor queue, Failure failure) override;
    void stop() override;

  private:
    using Clock = std::chrono::steady_clock;

    struct Cursor {
        bool known = false;
        int x = 0;
        int y = 0;
        int hotX = 0;
        int hotY = 0;
        int width = 0;
        int height = 0;
        // Premultiplied ARGB, one word a pixel.
        std::vector<std::uint32_t> argb;
    };

    static void onParamChanged(void* self, std::uint32_t id, const spa_pod* param);
    static void onStateChanged(void* self, pw_stream_state old, pw_stream_state state, const char* error);
    static void onProcess(void* self);
    static void onTimer(void* self, std::uint64_t expirations);
    static void onGlobalRemove(void* self, std::uint32_t id);
    void connect();
    void listen();
    void connectStream();
    void negotiated(const spa_pod* format);
    bool takePicture(const spa_buffer& buffer);
    bool takeCursor(spa_buffer& buffer);
    void deliverWhenDue();
    std::shared_ptr<PixelBuffer> compose();
    void fail();
    void release();

    std::function<PipeWireSource()> open_;
    DisplayStreamConfiguration configuration_;
    PipeWireSource source_;
    Output output_;
    Executor queue_;
    Failure failure_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    // The node's removal: a compositor that dies leaves a stream that waits for a new node, not an error.
    pw_registry* registry_ = nullptr;
    spa_hook registryListener_{};
    spa_source* timer_ = nullptr;
    // Loop thread state.
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> picture_;
    std::vector<std::uint8_t> composed_;
    Cursor cursor_;
    std::optional<FrameConverter> converter_;
    // A picture of the negotiated size has come.
    bool pictured_ = false;
    bool pending_ = false;
    // When the picture or the pointer first changed since the last frame handed out.
    std::optional<Clock::time_point> noticed_;
    bool failed_ = false;
    FramePacer pacer_;
    // Frames handed out and not yet released by the receiver.
    std::shared_ptr<std::atomic<int>> held_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace halvex
