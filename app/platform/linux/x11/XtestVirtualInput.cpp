#include "app/platform/linux/x11/XtestVirtualInput.h"

#include <linux/input-event-codes.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/base/Log.h"

namespace halvex {

namespace {

// Wheel buttons: up, down, left, right.
constexpr std::uint8_t wheelUp = 4;
constexpr std::uint8_t wheelDown = 5;
constexpr std::uint8_t wheelLeft = 6;
constexpr std::uint8_t wheelRight = 7;

template <typename Reply>
using ReplyPointer = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPointer<Reply> owned(Reply* reply) {
    return ReplyPointer<Reply>(reply, &std::free);
}

std::int16_t pixel(double coordinate) {
    return static_cast<std::int16_t>(std::clamp(std::lround(coordinate), -32768L, 32767L));
}

// The core protocol's button of an evdev button, or 0 for one it has not.
std::uint8_t xButton(std::uint32_t evdevButton) {
    switch (evdevButton) {
        case BTN_LEFT:
            return 1;
        case BTN_MIDDLE:
            return 2;
        case BTN_RIGHT:
            return 3;
        default:
            return 0;
    }
}

// The X key code of an evdev code, as the evdev and Xvfb keymaps number keys; 0 for none.
std::uint8_t xKey(std::uint32_t evdevCode) {
    return evdevCode + 8 <= 255 ? static_cast<std::uint8_t>(evdevCode + 8) : 0;
}

}  // namespace

XtestVirtualInput::XtestVirtualInput(std::shared_ptr<XInputConnection> connection)
    : connection_(std::move(connection)) {
    auto* c = connection_->get();
    const xcb_setup_t* setup = xcb_get_setup(c);
    std::uint8_t first = setup->min_keycode;
    std::uint8_t count = setup->max_keycode - setup->min_keycode + 1;
    auto mapping =
        owned(xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, count), nullptr));
    if (mapping) {
        const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
        std::uint8_t perCode = mapping->keysyms_per_keycode;
        for (std::uint8_t i = 0; i < count; ++i) {
            const xcb_keysym_t* row = keysyms + std::size_t(i) * perCode;
            if (std::all_of(row, row + perCode,
                            [](xcb_keysym_t keysym) { return keysym == XCB_NO_SYMBOL; })) {
                spares_.push_back({static_cast<xcb_keycode_t>(first + i), XCB_NO_SYMBOL});
            }
        }
    }
    if (spares_.empty()) {
        Log::error(LogCategory::general, "Nenhuma tecla livre no teclado: texto Unicode não será digitado.");
    }
}

XtestVirtualInput::~XtestVirtualInput() {
    for (const Spare& spare : spares_) {
        if (spare.keysym != XCB_NO_SYMBOL) {
            map(spare.code, XCB_NO_SYMBOL);
        }
    }
    // Done before the next connection reads the mapping.
    std::free(
        xcb_get_input_focus_reply(connection_->get(), xcb_get_input_focus(connection_->get()), nullptr));
}

void XtestVirtualInput::movePointer(Point at) {
    connection_->discardEvents();
    xcb_test_fake_input(connection_->get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, connection_->root(),
                        pixel(at.x), pixel(at.y), 0);
    connection_->flush();
}

void XtestVirtualInput::pointerButton(std::uint32_t evdevButton, bool pressed) {
    if (auto button = xButton(evdevButton)) {
        connection_->discardEvents();
        fake(pressed ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button);
        connection_->flush();
    }
}

void XtestVirtualInput::pointerAxis(std::int32_t horizontalPixels, std::int32_t verticalPixels) {
    connection_->discardEvents();
    scroll(vertical_, verticalPixels, wheelDown, wheelUp);
    scroll(horizontal_, horizontalPixels, wheelRight, wheelLeft);
    connection_->flush();
}

void XtestVirtualInput::key(std::uint32_t evdevCode, bool pressed) {
    if (auto code = xKey(evdevCode)) {
        connection_->discardEvents();
        fake(pressed ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code);
        connection_->flush();
    }
}

void XtestVirtualInput::text(std::u32string_view characters) {
    connection_->discardEvents();
    for (char32_t scalar : characters) {
        xcb_keysym_t keysym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(scalar));
        if (keysym == XKB_KEY_NoSymbol || spares_.empty()) {
            continue;
        }
        xcb_keycode_t code = spareFor(keysym);
        fake(XCB_KEY_PRESS, code);
        fake(XCB_KEY_RELEASE, code);
    }
    connection_->flush();
}

void XtestVirtualInput::fake(std::uint8_t type, std::uint8_t detail) {
    xcb_test_fake_input(connection_->get(), type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

void XtestVirtualInput::scroll(WheelClicks& axis, std::int32_t pixels, std::uint8_t positiveButton,
                               std::uint8_t negativeButton) {
    std::int32_t clicks = axis.add(pixels);
    std::uint8_t button = clicks > 0 ? positiveButton : negativeButton;
    for (std::int32_t i = 0; i < std::abs(clicks); ++i) {
        fake(XCB_BUTTON_PRESS, button);
        fake(XCB_BUTTON_RELEASE, button);
    }
}

xcb_keycode_t XtestVirtualInput::spareFor(xcb_keysym_t keysym) {
    auto held = std::ranges::find(spares_, keysym, &Spare::keysym);
    if (held != spares_.end()) {
        return held->code;
    }
    Spare& spare = spares_[nextSpare_];
    nextSpare_ = (nextSpare_ + 1) % spares_.size();
    spare.keysym = keysym;
    map(spare.code, keysym);
    return spare.code;
}

void XtestVirtualInput::map(xcb_keycode_t code, xcb_keysym_t keysym) {
    // The same keysym on both levels, so a held Shift changes nothing.
    std::array<xcb_keysym_t, 2> keysyms{keysym, keysym};
    xcb_change_keyboard_mapping(connection_->get(), 1, code, keysyms.size(), keysyms.data());
}

}  // namespace halvex
