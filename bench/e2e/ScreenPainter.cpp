#include "bench/e2e/ScreenPainter.h"

#include <cstdlib>
#include <stdexcept>

namespace halvex::bench {

ScreenPainter::ScreenPainter() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        throw std::runtime_error("no X display to paint on");
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
}

ScreenPainter::~ScreenPainter() {
    xcb_disconnect(connection_);
}

void ScreenPainter::paint(std::uint32_t colour) {
    xcb_change_window_attributes(connection_, root_, XCB_CW_BACK_PIXEL, &colour);
    xcb_clear_area(connection_, 0, root_, 0, 0, 0, 0);
    // A round trip: the server has drawn everything asked before it answers.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

}  // namespace halvex::bench
