#include "bench/link/MovingPicture.h"

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <vector>

namespace halvex::bench {

namespace {

constexpr int rowsPerPaint = 3;

}  // namespace

MovingPicture::MovingPicture() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        throw std::runtime_error("no X display to paint on");
    }
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    root_ = screen->root;
    width_ = screen->width_in_pixels;
    height_ = screen->height_in_pixels;
    // Twice the screen's height, so that any offset shows a whole screen of it.
    page_ = xcb_generate_id(connection_);
    xcb_create_pixmap(connection_, screen->root_depth, page_, root_, width_, std::uint16_t(height_ * 2));
    gc_ = xcb_generate_id(connection_);
    std::uint32_t white = 0xf4f4f4;
    xcb_create_gc(connection_, gc_, page_, XCB_GC_FOREGROUND, &white);
    xcb_rectangle_t all{0, 0, width_, std::uint16_t(height_ * 2)};
    xcb_poly_fill_rectangle(connection_, page_, gc_, 1, &all);
    // Lines of "words" of a few dark shades with gaps between them, and now and then a coloured icon.
    std::mt19937 random(7);
    for (int y = 4; y + 12 < height_ * 2; y += 18) {
        for (int x = 8; x < width_ - 40;) {
            int word = 12 + int(random() % 60);
            std::uint32_t colour =
                random() % 9 == 0 ? (random() & 0xffffff) : 0x202020 + (random() % 5) * 0x101010;
            xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &colour);
            std::vector<xcb_rectangle_t> letters;
            for (int letter = 0; letter < word; letter += 7) {
                letters.push_back({std::int16_t(x + letter), std::int16_t(y + int(random() % 3)), 5,
                                   std::uint16_t(8 + random() % 4)});
            }
            xcb_poly_fill_rectangle(connection_, page_, gc_, std::uint32_t(letters.size()), letters.data());
            x += word + 8;
        }
    }
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

MovingPicture::~MovingPicture() {
    xcb_free_gc(connection_, gc_);
    xcb_free_pixmap(connection_, page_);
    xcb_disconnect(connection_);
}

void MovingPicture::paint() {
    offset_ = (offset_ + rowsPerPaint) % height_;
    xcb_copy_area(connection_, page_, root_, gc_, 0, std::int16_t(offset_), 0, 0, width_, height_);
    // A round trip: the server has drawn everything asked before it answers.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

}  // namespace halvex::bench
