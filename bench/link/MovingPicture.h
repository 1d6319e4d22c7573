#pragma once

#include <xcb/xcb.h>

#include <cstdint>

namespace halvex::bench {

// A detailed picture that moves on the whole screen of DISPLAY: a page of small coloured blocks, like
// text and icons, scrolled a few rows further with each `paint`, so that every frame changes everywhere
// and the encoder has real detail to spend its bit rate on. The change is on the screen when `paint`
// returns.
class MovingPicture {
  public:
    MovingPicture();
    ~MovingPicture();
    MovingPicture(const MovingPicture&) = delete;
    MovingPicture& operator=(const MovingPicture&) = delete;

    void paint();

  private:
    xcb_connection_t* connection_;
    xcb_window_t root_;
    xcb_pixmap_t page_;
    xcb_gcontext_t gc_;
    std::uint16_t width_;
    std::uint16_t height_;
    int offset_ = 0;
};

}  // namespace halvex::bench
