#include "app/platform/linux/wlroots/WlrVirtualInput.h"

#include <linux/input-event-codes.h>
#include <wlr-virtual-pointer-unstable-v1-client.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "app/base/RemoteError.h"

namespace halvex {

namespace {

// What one wheel click scrolls in a client's surface coordinates, as a mouse wheel sends it.
constexpr double wheelClickDistance = 15;

std::uint32_t milliseconds() {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

WlrVirtualInput::WlrVirtualInput(std::shared_ptr<WlrConnection> connection,
                                 std::shared_ptr<WlrVirtualKeyboard> keyboard)
    : connection_(std::move(connection)), keyboard_(std::move(keyboard)) {
    if (!connection_->pointers()) {
        throw RemoteError::unavailable("O compositor Wayland não aceita um mouse virtual.");
    }
    pointer_ =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(connection_->pointers(), connection_->seat());
    // On a seat without devices the clients learn of the new ones only now, and lose what comes before they
    // bind them: once the round trip is over the compositor has told them.
    connection_->roundtrip();
}

WlrVirtualInput::~WlrVirtualInput() {
    zwlr_virtual_pointer_v1_destroy(pointer_);
    // A compositor drops what it has not read yet when the connection hangs up: when the session ends
    // right after typing, let it take every event first.
    try {
        connection_->roundtrip();
    } catch (const std::exception&) {
        // The compositor is gone; nothing is left to deliver.
    }
}

void WlrVirtualInput::movePointer(Point at) {
    connection_->dispatchQueued();
    Rect layout = connection_->layout();
    if (layout.width < 1 || layout.height < 1) {
        return;
    }
    auto x = std::clamp(at.x - layout.x, 0.0, layout.width - 1);
    auto y = std::clamp(at.y - layout.y, 0.0, layout.height - 1);
    zwlr_virtual_pointer_v1_motion_absolute(
        pointer_, milliseconds(), static_cast<std::uint32_t>(std::lround(x)),
        static_cast<std::uint32_t>(std::lround(y)), static_cast<std::uint32_t>(layout.width),
        static_cast<std::uint32_t>(layout.height));
    zwlr_virtual_pointer_v1_frame(pointer_);
    connection_->flush();
}

void WlrVirtualInput::pointerButton(std::uint32_t evdevButton, bool pressed) {
    connection_->dispatchQueued();
    zwlr_virtual_pointer_v1_button(
        pointer_, milliseconds(), evdevButton,
        pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer_);
    connection_->flush();
}

void WlrVirtualInput::pointerAxis(std::int32_t horizontalPixels, std::int32_t verticalPixels) {
    connection_->dispatchQueued();
    scroll(vertical_, verticalPixels, WL_POINTER_AXIS_VERTICAL_SCROLL);
    scroll(horizontal_, horizontalPixels, WL_POINTER_AXIS_HORIZONTAL_SCROLL);
    connection_->flush();
}

void WlrVirtualInput::key(std::uint32_t evdevCode, bool pressed) {
    connection_->dispatchQueued();
    keyboard_->key(evdevCode, pressed);
}

void WlrVirtualInput::text(std::u32string_view characters) {
    connection_->dispatchQueued();
    keyboard_->type(characters);
}

void WlrVirtualInput::scroll(WheelClicks& clicksOf, std::int32_t pixels, std::uint32_t axis) {
    std::int32_t clicks = clicksOf.add(pixels);
    if (clicks == 0) {
        return;
    }
    zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_WHEEL);
    zwlr_virtual_pointer_v1_axis_discrete(pointer_, milliseconds(), axis,
                                          wl_fixed_from_double(clicks * wheelClickDistance), clicks);
    zwlr_virtual_pointer_v1_frame(pointer_);
}

}  // namespace halvex
