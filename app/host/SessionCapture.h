#pragma once

#include <boost/asio/awaitable.hpp>

namespace halvex {

// The running screen capture of a session.
class SessionCapture {
  public:
    virtual ~SessionCapture() = default;

    // Stops the stream; completes once it has stopped.
    virtual boost::asio::awaitable<void> stop() = 0;
};

}  // namespace halvex
