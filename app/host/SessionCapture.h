#pragma once

#include <boost/asio/awaitable.hpp>

#include "app/media/CaptureDimensions.h"

namespace halvex {

// The screen capture of a session: created idle, started once, stopped before it is dropped.
class SessionCapture {
  public:
    virtual ~SessionCapture() = default;

    // The size of the frames it sends.
    virtual CaptureDimensions dimensions() const = 0;
    // Starts the stream; throws with the user's text when the display cannot be captured.
    virtual boost::asio::awaitable<void> start() = 0;
    // Stops the stream; completes once it has stopped.
    virtual boost::asio::awaitable<void> stop() = 0;
};

}  // namespace halvex
