/*
 * Waits on an otherwise idle X connection until it breaks. Each time the descriptor turns
 * readable, the queued events are read and freed; that reading is also what makes XCB notice the
 * closed socket, so the error check has to come after it.
 */
#include "app/platform/linux/x11/XConnectionLoss.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "app/platform/linux/BorrowedDescriptor.h"

namespace halvex {

boost::asio::awaitable<bool> xConnectionLoss(Executor io) {
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(nullptr, nullptr),
                                                                            xcb_disconnect);
    if (xcb_connection_has_error(connection.get())) {
        co_return false;
    }
    BorrowedDescriptor descriptor(io, xcb_get_file_descriptor(connection.get()));
    while (true) {
        co_await descriptor.readable();
        while (auto* event = xcb_poll_for_event(connection.get())) {
            std::free(event);
        }
        if (xcb_connection_has_error(connection.get())) {
            co_return true;
        }
    }
}

}  // namespace halvex
