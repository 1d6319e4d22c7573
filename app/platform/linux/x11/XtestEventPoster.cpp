#include "app/platform/linux/x11/XtestEventPoster.h"

#include <unicode/utf16.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/base/Log.h"
#include "app/platform/linux/keys/XInputKeyCodes.h"

namespace halvex {

namespace {

using Type = InputEvent::Type;

constexpr std::uint8_t leftButton = 1;
constexpr std::uint8_t rightButton = 3;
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

}  // namespace

XtestEventPoster::XtestEventPoster(std::shared_ptr<XInputConnection> connection)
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

XtestEventPoster::~XtestEventPoster() {
    for (const Spare& spare : spares_) {
        if (spare.keysym != XCB_NO_SYMBOL) {
            map(spare.code, XCB_NO_SYMBOL);
        }
    }
    // Done before the next connection reads the mapping.
    std::free(
        xcb_get_input_focus_reply(connection_->get(), xcb_get_input_focus(connection_->get()), nullptr));
}

void XtestEventPoster::post(const InputEvent& event) {
    connection_->discardEvents();
    switch (event.type) {
        case Type::mouseMoved:
        case Type::leftMouseDragged:
        case Type::rightMouseDragged:
            if (event.location) {
                moveTo(*event.location);
            }
            break;
        case Type::leftMouseDown:
        case Type::leftMouseUp:
        case Type::rightMouseDown:
        case Type::rightMouseUp: {
            if (event.location) {
                moveIfElsewhere(*event.location);
            }
            bool press = event.type == Type::leftMouseDown || event.type == Type::rightMouseDown;
            fake(press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE,
                 event.button == InputEvent::Button::left ? leftButton : rightButton);
            break;
        }
        case Type::scrollWheel:
            if (event.location) {
                moveIfElsewhere(*event.location);
            }
            scroll(vertical_, event.wheel1, wheelUp, wheelDown);
            scroll(horizontal_, event.wheel2, wheelLeft, wheelRight);
            break;
        case Type::keyDown:
        case Type::keyUp:
        case Type::flagsChanged:
            if (!event.unicode.empty()) {
                // The whole character goes with the key down; its key up has nothing left to do.
                if (event.keyDown) {
                    type(event.unicode);
                }
            } else if (auto code = xKeyCode(event.keyCode)) {
                fake(event.keyDown ? XCB_KEY_PRESS : XCB_KEY_RELEASE, *code);
            }
            break;
    }
    connection_->flush();
}

std::optional<Point> XtestEventPoster::cursorPosition() {
    auto* c = connection_->get();
    auto reply = owned(xcb_query_pointer_reply(c, xcb_query_pointer(c, connection_->root()), nullptr));
    if (!reply) {
        return std::nullopt;
    }
    return Point{double(reply->root_x), double(reply->root_y)};
}

void XtestEventPoster::fake(std::uint8_t type, std::uint8_t detail) {
    xcb_test_fake_input(connection_->get(), type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

void XtestEventPoster::moveTo(Point at) {
    xcb_test_fake_input(connection_->get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, connection_->root(),
                        pixel(at.x), pixel(at.y), 0);
}

void XtestEventPoster::moveIfElsewhere(Point at) {
    // A motion to where the pointer already is still reaches clients as motion, so look first.
    auto cursor = cursorPosition();
    if (!cursor || pixel(cursor->x) != pixel(at.x) || pixel(cursor->y) != pixel(at.y)) {
        moveTo(at);
    }
}

void XtestEventPoster::click(std::uint8_t button, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        fake(XCB_BUTTON_PRESS, button);
        fake(XCB_BUTTON_RELEASE, button);
    }
}

void XtestEventPoster::scroll(WheelClicks& axis, std::int32_t pixels, std::uint8_t positiveButton,
                              std::uint8_t negativeButton) {
    std::int32_t clicks = axis.add(pixels);
    click(clicks > 0 ? positiveButton : negativeButton, std::abs(clicks));
}

void XtestEventPoster::type(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        UChar32 scalar;
        U16_NEXT(text.data(), i, text.size(), scalar);
        xcb_keysym_t keysym = xkb_utf32_to_keysym(scalar);
        if (keysym == XKB_KEY_NoSymbol || spares_.empty()) {
            continue;
        }
        xcb_keycode_t code = spareFor(keysym);
        fake(XCB_KEY_PRESS, code);
        fake(XCB_KEY_RELEASE, code);
    }
}

xcb_keycode_t XtestEventPoster::spareFor(xcb_keysym_t keysym) {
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

void XtestEventPoster::map(xcb_keycode_t code, xcb_keysym_t keysym) {
    // The same keysym on both levels, so a held Shift changes nothing.
    std::array<xcb_keysym_t, 2> keysyms{keysym, keysym};
    xcb_change_keyboard_mapping(connection_->get(), 1, code, keysyms.size(), keysyms.data());
}

}  // namespace halvex
