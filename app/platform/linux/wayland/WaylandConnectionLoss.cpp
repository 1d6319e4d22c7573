#include "app/platform/linux/wayland/WaylandConnectionLoss.h"

#include <wayland-client.h>

#include <memory>

#include "app/platform/linux/BorrowedDescriptor.h"

namespace halvex {

boost::asio::awaitable<bool> waylandConnectionLoss(Executor io) {
    std::unique_ptr<wl_display, decltype(&wl_display_disconnect)> display(wl_display_connect(nullptr),
                                                                          wl_display_disconnect);
    if (!display) {
        co_return false;
    }
    BorrowedDescriptor descriptor(io, wl_display_get_fd(display.get()));
    while (true) {
        co_await descriptor.readable();
        // Readable with nothing asked means an error or the end: dispatching reads it and fails.
        if (wl_display_dispatch(display.get()) < 0) {
            co_return true;
        }
    }
}

}  // namespace halvex
