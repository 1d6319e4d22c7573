#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace halvex::bench {

// What a busy desktop shows on DISPLAY's root window: a picture panning behind lines of text that scroll
// and a bar that moves across, composed off screen and put on the screen in one copy per frame, as a
// double-buffered application does.
class MovingPicture {
  public:
    using Clock = std::chrono::steady_clock;

    // When one frame's paint was asked for, and when the server had drawn it.
    struct Paint {
        Clock::time_point asked;
        Clock::time_point drawn;
    };

    MovingPicture(int width, int height);
    ~MovingPicture();
    MovingPicture(const MovingPicture&) = delete;
    MovingPicture& operator=(const MovingPicture&) = delete;

    // Paints frame `number` and waits until it is on the screen.
    Paint paint(int number);
    // Paints a new frame every `period` on a thread of its own until `stop`; a zero period paints one
    // frame and leaves the screen still.
    void start(Clock::duration period);
    // Returns every paint since `start`.
    std::vector<Paint> stop();
    // The paint thread's CPU seconds in the last run, which belong to no figure of the pipeline.
    double cpu() const { return cpu_; }

  private:
    xcb_connection_t* connection_;
    xcb_window_t root_;
    xcb_pixmap_t background_;
    xcb_pixmap_t back_;
    xcb_gcontext_t gc_;
    xcb_gcontext_t text_;
    int width_;
    int height_;
    std::atomic<bool> running_{false};
    std::vector<Paint> paints_;
    double cpu_ = 0;
    std::thread thread_;
};

}  // namespace halvex::bench
