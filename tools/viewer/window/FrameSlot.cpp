/*
 * Guards one optional picture and one size with a single mutex, so that two threads can exchange
 * them without seeing a half-written value.
 */
#include "tools/viewer/window/FrameSlot.h"

namespace halvex::viewer {

bool FrameSlot::put(QImage picture) {
    std::lock_guard guard(lock_);
    bool wasEmpty = !picture_;
    picture_ = std::move(picture);
    return wasEmpty;
}

std::optional<QImage> FrameSlot::take() {
    std::lock_guard guard(lock_);
    // Moving the picture out also empties the slot, so the next put() returns true again.
    return std::exchange(picture_, std::nullopt);
}

void FrameSlot::setArea(QSize area) {
    std::lock_guard guard(lock_);
    area_ = area;
}

QSize FrameSlot::area() const {
    std::lock_guard guard(lock_);
    return area_;
}

}  // namespace halvex::viewer
