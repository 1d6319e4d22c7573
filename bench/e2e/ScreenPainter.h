#pragma once

#include <xcb/xcb.h>

#include <cstdint>

namespace halvex::bench {

// Changes the whole screen of DISPLAY at once: the root window's background, cleared and synced, so
// that the change is on the screen when `paint` returns.
class ScreenPainter {
  public:
    ScreenPainter();
    ~ScreenPainter();
    ScreenPainter(const ScreenPainter&) = delete;
    ScreenPainter& operator=(const ScreenPainter&) = delete;

    void paint(std::uint32_t colour);

  private:
    xcb_connection_t* connection_;
    xcb_window_t root_;
};

}  // namespace halvex::bench
