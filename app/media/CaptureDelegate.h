#pragma once

#include <exception>
#include <functional>

namespace halvex {

// Receives the display stream's report that it stopped by itself and hands it to the owner's callback,
// on the stream's thread.
class CaptureDelegate {
  public:
    explicit CaptureDelegate(std::function<void(std::exception_ptr)> onFailure)
        : onFailure(std::move(onFailure)) {}

    void didStopWithError(std::exception_ptr error) const {
        if (onFailure) {
            onFailure(error);
        }
    }

    const std::function<void(std::exception_ptr)> onFailure;
};

}  // namespace halvex
