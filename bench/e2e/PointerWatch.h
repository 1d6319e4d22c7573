#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace halvex::bench {

// Notes when the X server of DISPLAY moves the pointer: the monotonic clock's nanoseconds at each
// motion event on the root window, read on a thread of its own.
class PointerWatch {
  public:
    PointerWatch();
    ~PointerWatch();
    PointerWatch(const PointerWatch&) = delete;
    PointerWatch& operator=(const PointerWatch&) = delete;

    std::vector<std::int64_t> moves();

  private:
    xcb_connection_t* connection_;
    std::mutex lock_;
    std::vector<std::int64_t> moves_;
    std::thread thread_;
};

}  // namespace halvex::bench
