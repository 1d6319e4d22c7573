#pragma once

#include <cstdint>
#include <memory>

#include "app/platform/VirtualInput.h"
#include "app/platform/linux/keys/WheelClicks.h"
#include "app/platform/linux/wlroots/WlrConnection.h"
#include "app/platform/linux/wlroots/WlrVirtualKeyboard.h"

struct zwlr_virtual_pointer_v1;

namespace halvex {

// A wlroots compositor's virtual pointer (absolute motion over the bounding box of the outputs, scrolling as
// wheel clicks) and virtual keyboard.
class WlrVirtualInput : public VirtualInput {
  public:
    // Throws RemoteError when the compositor offers no virtual pointers.
    WlrVirtualInput(std::shared_ptr<WlrConnection> connection, std::shared_ptr<WlrVirtualKeyboard> keyboard);
    ~WlrVirtualInput() override;
    WlrVirtualInput(const WlrVirtualInput&) = delete;
    WlrVirtualInput& operator=(const WlrVirtualInput&) = delete;

    void movePointer(Point at) override;
    void pointerButton(std::uint32_t evdevButton, bool pressed) override;
    void pointerAxis(std::int32_t horizontalPixels, std::int32_t verticalPixels) override;
    void key(std::uint32_t evdevCode, bool pressed) override;
    void text(std::u32string_view characters) override;

  private:
    void scroll(WheelClicks& clicksOf, std::int32_t pixels, std::uint32_t axis);

    std::shared_ptr<WlrConnection> connection_;
    std::shared_ptr<WlrVirtualKeyboard> keyboard_;
    zwlr_virtual_pointer_v1* pointer_ = nullptr;
    WheelClicks vertical_;
    WheelClicks horizontal_;
};

}  // namespace halvex
