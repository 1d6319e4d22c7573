#include "bench/e2e/PointerWatch.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdlib>

namespace halvex::bench {

PointerWatch::PointerWatch() : connection_(xcb_connect(nullptr, nullptr)) {
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    std::uint32_t mask = XCB_EVENT_MASK_POINTER_MOTION;
    xcb_change_window_attributes(connection_, screen->root, XCB_CW_EVENT_MASK, &mask);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    thread_ = std::thread([this] {
        while (auto* event = xcb_wait_for_event(connection_)) {
            if ((event->response_type & 0x7F) == XCB_MOTION_NOTIFY) {
                auto now = std::chrono::steady_clock::now().time_since_epoch();
                std::lock_guard guard(lock_);
                moves_.push_back(std::chrono::nanoseconds(now).count());
            }
            std::free(event);
        }
    });
}

PointerWatch::~PointerWatch() {
    // Ends the wait on the reading thread; the connection goes only once that thread is done with it.
    shutdown(xcb_get_file_descriptor(connection_), SHUT_RDWR);
    thread_.join();
    xcb_disconnect(connection_);
}

std::vector<std::int64_t> PointerWatch::moves() {
    std::lock_guard guard(lock_);
    return moves_;
}

}  // namespace halvex::bench
