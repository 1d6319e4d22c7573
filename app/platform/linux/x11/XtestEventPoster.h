#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/platform/EventPoster.h"
#include "app/platform/linux/keys/WheelClicks.h"
#include "app/platform/linux/x11/XInputConnection.h"

namespace halvex {

// Posts input events through XTEST. X has no click state, event number, delta or flag fields: clients count
// clicks by time, and the modifier state is that of the modifier keys, which are posted as keys themselves.
// A key event carrying text types each character on a spare key code mapped to its keysym.
class XtestEventPoster : public EventPoster {
  public:
    // Pixels of scrolling that make one wheel click (about three lines of text).
    static constexpr std::int32_t pixelsPerWheelClick = WheelClicks::pixelsPerClick;

    explicit XtestEventPoster(std::shared_ptr<XInputConnection> connection);
    // Gives the spare key codes their empty mappings back.
    ~XtestEventPoster() override;

    void post(const InputEvent& event) override;
    std::optional<Point> cursorPosition() override;

  private:
    struct Spare {
        xcb_keycode_t code;
        xcb_keysym_t keysym;
    };

    void fake(std::uint8_t type, std::uint8_t detail);
    void moveTo(Point at);
    void moveIfElsewhere(Point at);
    void click(std::uint8_t button, std::int32_t count);
    void scroll(WheelClicks& axis, std::int32_t pixels, std::uint8_t positiveButton,
                std::uint8_t negativeButton);
    void type(std::u16string_view text);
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
