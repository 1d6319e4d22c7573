#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/platform/VirtualInput.h"
#include "app/platform/linux/keys/WheelClicks.h"
#include "app/platform/linux/x11/XInputConnection.h"

namespace halvex {

// The X server's virtual pointer and keyboard through XTEST. Scrolling goes as wheel clicks; text types each
// character on a spare key code mapped to its keysym.
class XtestVirtualInput : public VirtualInput {
  public:
    explicit XtestVirtualInput(std::shared_ptr<XInputConnection> connection);
    // Gives the spare key codes their empty mappings back.
    ~XtestVirtualInput() override;

    void movePointer(Point at) override;
    void pointerButton(std::uint32_t evdevButton, bool pressed) override;
    void pointerAxis(std::int32_t horizontalPixels, std::int32_t verticalPixels) override;
    void key(std::uint32_t evdevCode, bool pressed) override;
    void text(std::u32string_view characters) override;

  private:
    struct Spare {
        xcb_keycode_t code;
        xcb_keysym_t keysym;
    };

    void fake(std::uint8_t type, std::uint8_t detail);
    void scroll(WheelClicks& axis, std::int32_t pixels, std::uint8_t positiveButton,
                std::uint8_t negativeButton);
    xcb_keycode_t spareFor(xcb_keysym_t keysym);
    void map(xcb_keycode_t code, xcb_keysym_t keysym);

    std::shared_ptr<XInputConnection> connection_;
    WheelClicks vertical_;
    WheelClicks horizontal_;
    // Key codes without a keysym, used in turn. A code keeps its character until its turn comes again, so
    // that clients reading the new mapping after the notification still find the character there.
    std::vector<Spare> spares_;
    std::size_t nextSpare_ = 0;
};

}  // namespace halvex
