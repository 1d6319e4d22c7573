/*
 * Paints a numbered, repeatable scene on the X root window. The constructor uploads the wide
 * background once; `paint` then composes each frame in the back pixmap from its number alone,
 * copies it to the root and waits for the server. Callers either step through `paint` themselves
 * or let `start` call it from a thread until `stop` joins it. The recorded paints and CPU time
 * have no lock, so they are to be read after `stop`, and `paint` should not be called while the
 * thread runs.
 */
#include "bench/media/MovingPicture.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>

#include "bench/media/PicturePattern.h"

namespace halvex::bench {

MovingPicture::MovingPicture(int width, int height)
    : connection_(xcb_connect(nullptr, nullptr)), width_(width), height_(height) {
    if (xcb_connection_has_error(connection_)) {
        // A failed connection still has to be released, and the destructor does not run when the
        // constructor throws.
        xcb_disconnect(connection_);
        throw std::runtime_error("no X display to paint on");
    }
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    root_ = screen->root;
    // The panned picture is twice as wide as the screen, so that any offset fills it.
    background_ = xcb_generate_id(connection_);
    xcb_create_pixmap(connection_, screen->root_depth, background_, root_,
                      static_cast<std::uint16_t>(2 * width), static_cast<std::uint16_t>(height));
    back_ = xcb_generate_id(connection_);
    xcb_create_pixmap(connection_, screen->root_depth, back_, root_, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height));
    gc_ = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc_, root_, 0, nullptr);
    xcb_font_t font = xcb_generate_id(connection_);
    const char* name = "fixed";
    xcb_open_font(connection_, font, static_cast<std::uint16_t>(std::strlen(name)), name);
    text_ = xcb_generate_id(connection_);
    std::uint32_t values[] = {0x202020, 0xF4F4EC, font};
    xcb_create_gc(connection_, text_, root_, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT, values);
    xcb_close_font(connection_, font);
    // Uploading in strips keeps requests small: at width 1920 one is 3840 × 16 × 4 = 245,760
    // bytes, under the core protocol's limit of 262,140. At height 1080 the last strip starts at
    // 1072 and the server clips its rows past the edge.
    constexpr int strip = 16;
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(2 * width) * strip * 4);
    for (int top = 0; top < height; top += strip) {
        for (int y = 0; y < strip; ++y) {
            for (int x = 0; x < 2 * width; ++x) {
                // Same formulas as `patternPixel`, which the Qt client uses; both must change
                // together or the desktops are no longer compared on one picture.
                std::uint8_t* p = &rows[(static_cast<std::size_t>(y) * 2 * width + x) * 4];
                int row = top + y;
                // Soft gradients with some detail, as a photograph or a video frame has.
                p[0] = static_cast<std::uint8_t>(128 + 100 * ((x * 7 + row * 3) % 509) / 509 - 50);
                p[1] = static_cast<std::uint8_t>(row * 200 / height + ((x ^ row) & 15));
                p[2] =
                    static_cast<std::uint8_t>(((x / 90 + row / 90) % 2) ? 170 + (x & 31) : 60 + (row & 31));
                p[3] = 0;
            }
        }
        xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, background_, gc_,
                      static_cast<std::uint16_t>(2 * width), strip, 0, static_cast<std::int16_t>(top), 0,
                      screen->root_depth, static_cast<std::uint32_t>(rows.size()), rows.data());
    }
    // The round trip finishes the upload here, so its cost does not fall into the first paint.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

MovingPicture::~MovingPicture() {
    // The thread paints through the connection, so it must end before the disconnect.
    stop();
    xcb_disconnect(connection_);
}

MovingPicture::Paint MovingPicture::paint(int number) {
    Paint paint{Clock::now(), {}};
    // Stays below `width_`, so the copy never passes the doubled background: frame 330 at width
    // 1920 gives 1980 % 1920 = 60.
    auto offset = static_cast<std::int16_t>(number * panStep % width_);
    xcb_copy_area(connection_, background_, back_, gc_, offset, 0, 0, 0, static_cast<std::uint16_t>(width_),
                  static_cast<std::uint16_t>(height_));
    // A column of text scrolling up two pixels a frame over the left two thirds of the picture.
    int scrolled = number * scrollStep;
    int first = scrolled / lineHeight;
    for (int index = first; (index - first) * lineHeight < height_ + lineHeight; ++index) {
        auto text = textLine(index);
        auto y = static_cast<std::int16_t>((index - first + 1) * lineHeight - scrolled % lineHeight);
        // The length must fit one byte; `textLine` stops at 157 characters at most.
        xcb_image_text_8(connection_, static_cast<std::uint8_t>(text.size()), back_, text_, textLeft, y,
                         text.c_str());
    }
    std::uint32_t colour = barColour(number);
    xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &colour);
    xcb_rectangle_t bar{static_cast<std::int16_t>(barLeft(number, width_)), barTop, barWidth,
                        static_cast<std::uint16_t>(height_ - 2 * barTop)};
    xcb_poly_fill_rectangle(connection_, back_, gc_, 1, &bar);
    xcb_copy_area(connection_, back_, root_, gc_, 0, 0, 0, 0, static_cast<std::uint16_t>(width_),
                  static_cast<std::uint16_t>(height_));
    // A round trip: the server has drawn everything asked before it answers.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    paint.drawn = Clock::now();
    return paint;
}

void MovingPicture::start(Clock::duration period) {
    // Joins an earlier run first, as assigning to a joinable std::thread ends the program.
    stop();
    paints_.clear();
    running_ = true;
    thread_ = std::thread([this, period] {
        timespec before{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
        auto next = Clock::now();
        for (int number = 0; running_; ++number) {
            if (number == 0 || period > Clock::duration::zero()) {
                paints_.push_back(paint(number));
            }
            // Counting from the schedule and not from the paint's end keeps a slow frame from
            // delaying later ones. With a zero period the loop just wakes every 20 ms to check
            // `running_`.
            next += period > Clock::duration::zero() ? period : std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
        timespec after{};
        // This clock covers the calling thread, so both readings are taken inside it.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
        cpu_ = double(after.tv_sec - before.tv_sec) + double(after.tv_nsec - before.tv_nsec) / 1e9;
    });
}

// May wait out the current sleep. A second call returns the same paints again, until `start`
// clears them.
std::vector<MovingPicture::Paint> MovingPicture::stop() {
    if (thread_.joinable()) {
        running_ = false;
        thread_.join();
    }
    return paints_;
}

}  // namespace halvex::bench
