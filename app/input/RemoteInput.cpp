#include "app/input/RemoteInput.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <cmath>

#include "app/input/Utf16Text.h"

namespace halvex {

namespace {

constexpr std::string_view anyDeskIdentifier = "com.philandro.anydesk";
constexpr std::size_t maximumTextUnits = 2048;
constexpr std::int32_t maximumScroll = 300;
// Shift, Control, Option, Command: held, they make text go by keysym rather than strokes. Caps Lock does not.
constexpr std::uint8_t chordModifiers = 0x0F;
constexpr std::uint8_t knownModifiers = 0x1F;
// Text strokes press the right Option key: it types the same characters as the left one, and where Option
// is not the layout's third-level key (an Alt key) the right one is the likelier to be.
constexpr std::uint16_t optionCode = KEY_RIGHTALT;

bool isModifier(std::uint16_t code) {
    return std::ranges::find(RemoteInput::modifierCodes, code) != RemoteInput::modifierCodes.end();
}

double unitClamp(double value) {
    return value <= 0 ? 0 : std::min(value, 1.0);
}

}  // namespace

const std::array<std::uint16_t, 9> RemoteInput::modifierCodes{
    KEY_RIGHTMETA, KEY_LEFTMETA,   KEY_LEFTSHIFT, KEY_CAPSLOCK,  KEY_LEFTALT,
    KEY_LEFTCTRL,  KEY_RIGHTSHIFT, KEY_RIGHTALT,  KEY_RIGHTCTRL,
};

// Each usage goes to the key in the same place on a PC keyboard. The tablet's keyboard is a Mac one: its
// Command keys are the Meta (Super) keys, Option is Alt, the non-US number sign is the extra ISO key next
// to left Shift (as is the non-US backslash's place there), Insert is the Help key's place and Num Lock is
// keypad Clear's.
const std::array<std::pair<std::uint16_t, std::uint16_t>, 101> RemoteInput::evdevKeys{{
    // Letters A to Z.
    {4, KEY_A},
    {5, KEY_B},
    {6, KEY_C},
    {7, KEY_D},
    {8, KEY_E},
    {9, KEY_F},
    {10, KEY_G},
    {11, KEY_H},
    {12, KEY_I},
    {13, KEY_J},
    {14, KEY_K},
    {15, KEY_L},
    {16, KEY_M},
    {17, KEY_N},
    {18, KEY_O},
    {19, KEY_P},
    {20, KEY_Q},
    {21, KEY_R},
    {22, KEY_S},
    {23, KEY_T},
    {24, KEY_U},
    {25, KEY_V},
    {26, KEY_W},
    {27, KEY_X},
    {28, KEY_Y},
    {29, KEY_Z},
    // Digits 1 to 9 and 0.
    {30, KEY_1},
    {31, KEY_2},
    {32, KEY_3},
    {33, KEY_4},
    {34, KEY_5},
    {35, KEY_6},
    {36, KEY_7},
    {37, KEY_8},
    {38, KEY_9},
    {39, KEY_0},
    // Return, Escape, Backspace, Tab, Space, punctuation, Caps Lock.
    {40, KEY_ENTER},
    {41, KEY_ESC},
    {42, KEY_BACKSPACE},
    {43, KEY_TAB},
    {44, KEY_SPACE},
    {45, KEY_MINUS},
    {46, KEY_EQUAL},
    {47, KEY_LEFTBRACE},
    {48, KEY_RIGHTBRACE},
    {49, KEY_BACKSLASH},
    {50, KEY_102ND},
    {51, KEY_SEMICOLON},
    {52, KEY_APOSTROPHE},
    {53, KEY_GRAVE},
    {54, KEY_COMMA},
    {55, KEY_DOT},
    {56, KEY_SLASH},
    {57, KEY_CAPSLOCK},
    // F1 to F12.
    {58, KEY_F1},
    {59, KEY_F2},
    {60, KEY_F3},
    {61, KEY_F4},
    {62, KEY_F5},
    {63, KEY_F6},
    {64, KEY_F7},
    {65, KEY_F8},
    {66, KEY_F9},
    {67, KEY_F10},
    {68, KEY_F11},
    {69, KEY_F12},
    // Insert, Home, Page Up, forward Delete, End, Page Down, Right, Left, Down, Up.
    {73, KEY_INSERT},
    {74, KEY_HOME},
    {75, KEY_PAGEUP},
    {76, KEY_DELETE},
    {77, KEY_END},
    {78, KEY_PAGEDOWN},
    {79, KEY_RIGHT},
    {80, KEY_LEFT},
    {81, KEY_DOWN},
    {82, KEY_UP},
    // Num Lock and the keypad.
    {83, KEY_NUMLOCK},
    {84, KEY_KPSLASH},
    {85, KEY_KPASTERISK},
    {86, KEY_KPMINUS},
    {87, KEY_KPPLUS},
    {88, KEY_KPENTER},
    {89, KEY_KP1},
    {90, KEY_KP2},
    {91, KEY_KP3},
    {92, KEY_KP4},
    {93, KEY_KP5},
    {94, KEY_KP6},
    {95, KEY_KP7},
    {96, KEY_KP8},
    {97, KEY_KP9},
    {98, KEY_KP0},
    {99, KEY_KPDOT},
    // Left Control, Shift, Alt, GUI, then the right ones.
    {224, KEY_LEFTCTRL},
    {225, KEY_LEFTSHIFT},
    {226, KEY_LEFTALT},
    {227, KEY_LEFTMETA},
    {228, KEY_RIGHTCTRL},
    {229, KEY_RIGHTSHIFT},
    {230, KEY_RIGHTALT},
    {231, KEY_RIGHTMETA},
}};

RemoteInput::RemoteInput(Rect displayBounds, InputServices services)
    : displayBounds_(displayBounds), services_(std::move(services)) {}

void RemoteInput::handle(const Control& control) {
    if (auto* pointerMessage = std::get_if<Control::Pointer>(&control.message)) {
        this->pointerMessage(*pointerMessage);
    } else if (auto* scrollMessage = std::get_if<Control::Scroll>(&control.message)) {
        scroll(*scrollMessage);
    } else if (auto* keyMessage = std::get_if<Control::Key>(&control.message)) {
        auto entry = std::ranges::lower_bound(evdevKeys, keyMessage->hid, {},
                                              &std::pair<std::uint16_t, std::uint16_t>::first);
        if (entry != evdevKeys.end() && entry->first == keyMessage->hid) {
            key(entry->second, keyMessage->modifiers, keyMessage->down, keyMessage->repeatKey);
        }
    } else if (auto* text = std::get_if<Control::Text>(&control.message)) {
        sendText(text->text);
    } else if (std::holds_alternative<Control::ReleaseInput>(control.message)) {
        release();
    }
}

void RemoteInput::release() {
    flags_ = 0;
    for (std::uint16_t code : heldKeys_) {
        services_.virtualInput->key(code, false);
    }
    heldKeys_.clear();
    if (!lastPoint_) {
        return;
    }
    Point at = *lastPoint_;
    if (leftDown_) {
        pointer(PointerPhase::up, at);
    }
    if (rightDown_) {
        pointer(PointerPhase::secondaryUp, at);
    }
}

void RemoteInput::pointerMessage(const Control::Pointer& message) {
    if (!std::isfinite(message.x) || !std::isfinite(message.y)) {
        return;
    }
    Point at{displayBounds_.x + std::max(displayBounds_.width - 1, 0.0) * unitClamp(message.x),
             displayBounds_.y + std::max(displayBounds_.height - 1, 0.0) * unitClamp(message.y)};
    Point old = lastPoint_.value_or(at);
    switch (message.phase) {
        case PointerPhase::move:
            if (leftDown_) {
                pointer(PointerPhase::up, old);
            }
            if (rightDown_) {
                pointer(PointerPhase::secondaryUp, old);
            }
            break;
        case PointerPhase::down:
        case PointerPhase::doubleDown:
            if (leftDown_) {
                pointer(PointerPhase::up, old);
            }
            break;
        case PointerPhase::secondaryDown:
            if (rightDown_) {
                pointer(PointerPhase::secondaryUp, old);
            }
            break;
        default:
            break;
    }
    pointer(message.phase, at);
}

void RemoteInput::pointer(PointerPhase phase, Point at) {
    switch (phase) {
        case PointerPhase::move:
            services_.virtualInput->movePointer(at);
            break;
        case PointerPhase::down:
        case PointerPhase::doubleDown:
            if (leftDown_) {
                return;
            }
            leftDown_ = true;
            button(BTN_LEFT, true, at);
            break;
        case PointerPhase::drag:
            if (!leftDown_) {
                return;
            }
            services_.virtualInput->movePointer(at);
            break;
        case PointerPhase::up:
            if (!leftDown_) {
                return;
            }
            leftDown_ = false;
            button(BTN_LEFT, false, at);
            break;
        case PointerPhase::secondaryDown:
            if (rightDown_) {
                return;
            }
            rightDown_ = true;
            button(BTN_RIGHT, true, at);
            break;
        case PointerPhase::secondaryDrag:
            if (!rightDown_) {
                return;
            }
            services_.virtualInput->movePointer(at);
            break;
        case PointerPhase::secondaryUp:
            if (!rightDown_) {
                return;
            }
            rightDown_ = false;
            button(BTN_RIGHT, false, at);
            break;
    }
    lastPoint_ = at;
}

void RemoteInput::button(std::uint32_t evdevButton, bool pressed, Point at) {
    // A button goes where the pointer is: one at a new point takes the pointer there first. Clicks and
    // double clicks are counted by the desktop's clients from the presses' timing.
    if (lastPoint_ != at) {
        services_.virtualInput->movePointer(at);
    }
    services_.virtualInput->pointerButton(evdevButton, pressed);
}

void RemoteInput::scroll(const Control::Scroll& message) {
    // The tablet's positive amounts scroll up or left, which the desktop's axes count negative.
    services_.virtualInput->pointerAxis(-std::clamp(message.x, -maximumScroll, maximumScroll),
                                        -std::clamp(message.y, -maximumScroll, maximumScroll));
}

void RemoteInput::key(std::uint16_t code, std::uint8_t modifiers, bool down, bool repeatKey) {
    flags_ = modifiers & knownModifiers;
    bool repeat = false;
    if (down) {
        repeat = repeatKey || heldKeys_.contains(code);
        heldKeys_.insert(code);
    } else {
        heldKeys_.erase(code);
    }
    if (isModifier(code) && repeat) {
        return;
    }
    services_.virtualInput->key(code, down);
}

void RemoteInput::sendText(std::string_view text) {
    auto units = utf16(text);
    if (units.size() > maximumTextUnits) {
        return;
    }
    bool strokes = (flags_ & chordModifiers) == 0 && isAnyDeskFocused();
    if (strokes) {
        refreshKeyboardLayout();
    }
    for (std::u16string_view character : graphemes(units)) {
        if (strokes && keyboardLayout_) {
            if (character == u"\r" || character == u"\n" || character == u"\r\n") {
                postTextStroke(TextKeyboardLayout::returnStroke);
                continue;
            }
            if (character == u"\t") {
                postTextStroke(TextKeyboardLayout::tabStroke);
                continue;
            }
            auto found = keyboardLayout_->keys.find(std::u16string(character));
            if (found != keyboardLayout_->keys.end()) {
                for (auto stroke : found->second) {
                    postTextStroke(stroke);
                }
                continue;
            }
        }
        services_.virtualInput->text(scalars(character));
    }
}

void RemoteInput::postTextStroke(TextKeyboardLayout::Stroke stroke) {
    bool shift = (stroke.flags & KeyLayout::shift) != 0;
    bool option = (stroke.flags & KeyLayout::option) != 0;
    auto& input = *services_.virtualInput;
    if (shift) {
        input.key(KEY_LEFTSHIFT, true);
    }
    if (option) {
        input.key(optionCode, true);
    }
    input.key(stroke.code, true);
    input.key(stroke.code, false);
    if (option) {
        input.key(optionCode, false);
    }
    if (shift) {
        input.key(KEY_LEFTSHIFT, false);
    }
}

void RemoteInput::refreshKeyboardLayout() {
    auto source = services_.keyboardLayouts->currentKeyboardLayout();
    auto identifier = source ? source->identifier() : std::nullopt;
    if (!identifier) {
        keyboardLayout_.reset();
        return;
    }
    if (keyboardLayout_ && keyboardLayout_->identifier == *identifier) {
        return;
    }
    keyboardLayout_ = TextKeyboardLayout::make(*source, *identifier);
}

bool RemoteInput::isAnyDeskFocused() const {
    return services_.frontmostApplication->identifier() == anyDeskIdentifier;
}

}  // namespace halvex
