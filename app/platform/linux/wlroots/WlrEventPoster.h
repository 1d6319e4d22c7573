#pragma once

#include <cstdint>
#include <memory>

#include "app/platform/EventPoster.h"
#include "app/platform/linux/keys/WheelClicks.h"
#include "app/platform/linux/wlroots/WlrConnection.h"
#include "app/platform/linux/wlroots/WlrVirtualKeyboard.h"

struct zwlr_virtual_pointer_v1;

namespace halvex {

// Posts input events on a wlroots compositor through a virtual pointer (absolute motion over the bounding
// box of the outputs) and a virtual keyboard. Like on X, clicks are counted by the clients and modifiers are
// keys. A Wayland client cannot read where the pointer is: the cursor position is where this poster last
// put it.
class WlrEventPoster : public EventPoster {
  public:
    // Throws RemoteError when the compositor offers no virtual pointers.
    WlrEventPoster(std::shared_ptr<WlrConnection> connection, std::shared_ptr<WlrVirtualKeyboard> keyboard);
    ~WlrEventPoster() override;
    WlrEventPoster(const WlrEventPoster&) = delete;
    WlrEventPoster& operator=(const WlrEventPoster&) = delete;

    void post(const InputEvent& event) override;
    std::optional<Point> cursorPosition() override { return position_; }

  private:
    void moveTo(Point at);
    void scroll(WheelClicks& clicksOf, std::int32_t pixels, std::uint32_t axis);

    std::shared_ptr<WlrConnection> connection_;
    std::shared_ptr<WlrVirtualKeyboard> keyboard_;
    zwlr_virtual_pointer_v1* pointer_ = nullptr;
    std::optional<Point> position_;
    WheelClicks vertical_;
    WheelClicks horizontal_;
};

}  // namespace halvex
