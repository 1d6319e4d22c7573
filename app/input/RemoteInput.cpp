#include "app/input/RemoteInput.h"

#include <algorithm>
#include <cmath>

#include "app/input/Utf16Text.h"

namespace halvex {

namespace {

using Type = InputEvent::Type;

constexpr std::string_view anyDeskIdentifier = "com.philandro.anydesk";
constexpr std::size_t maximumTextUnits = 2048;
constexpr std::int32_t maximumScroll = 300;
constexpr std::uint16_t shiftCode = 56;
// Text strokes press the right Option key: it types the same characters as the left one, and where Option
// is not the layout's third-level key (an Alt key) the right one is the likelier to be.
constexpr std::uint16_t optionCode = 61;

bool isModifier(std::uint16_t code) {
    return std::ranges::find(RemoteInput::modifierCodes, code) != RemoteInput::modifierCodes.end();
}

InputEvent keyEvent(std::uint16_t code, bool down, bool flagsChanged, std::uint64_t flags,
                    std::int64_t autorepeat = 0) {
    InputEvent event;
    event.type = flagsChanged ? Type::flagsChanged : (down ? Type::keyDown : Type::keyUp);
    event.keyCode = code;
    event.keyDown = down;
    event.flags = flags;
    event.autorepeat = autorepeat;
    return event;
}

double unitClamp(double value) {
    return value <= 0 ? 0 : std::min(value, 1.0);
}

std::uint64_t flagsOf(std::uint8_t modifiers) {
    std::uint64_t flags = 0;
    flags |= (modifiers & 1) ? InputEvent::shift : 0;
    flags |= (modifiers & 2) ? InputEvent::control : 0;
    flags |= (modifiers & 4) ? InputEvent::option : 0;
    flags |= (modifiers & 8) ? InputEvent::command : 0;
    flags |= (modifiers & 16) ? InputEvent::capsLock : 0;
    return flags;
}

}  // namespace

const std::array<std::pair<std::uint16_t, std::uint16_t>, 101> RemoteInput::macKeys{{
    // Letters A to Z.
    {4, 0},
    {5, 11},
    {6, 8},
    {7, 2},
    {8, 14},
    {9, 3},
    {10, 5},
    {11, 4},
    {12, 34},
    {13, 38},
    {14, 40},
    {15, 37},
    {16, 46},
    {17, 45},
    {18, 31},
    {19, 35},
    {20, 12},
    {21, 15},
    {22, 1},
    {23, 17},
    {24, 32},
    {25, 9},
    {26, 13},
    {27, 7},
    {28, 16},
    {29, 6},
    // Digits 1 to 9 and 0.
    {30, 18},
    {31, 19},
    {32, 20},
    {33, 21},
    {34, 23},
    {35, 22},
    {36, 26},
    {37, 28},
    {38, 25},
    {39, 29},
    // Return, Escape, Backspace, Tab, Space, punctuation, Caps Lock.
    {40, 36},
    {41, 53},
    {42, 51},
    {43, 48},
    {44, 49},
    {45, 27},
    {46, 24},
    {47, 33},
    {48, 30},
    {49, 42},
    {50, 10},
    {51, 41},
    {52, 39},
    {53, 50},
    {54, 43},
    {55, 47},
    {56, 44},
    {57, 57},
    // F1 to F12.
    {58, 122},
    {59, 120},
    {60, 99},
    {61, 118},
    {62, 96},
    {63, 97},
    {64, 98},
    {65, 100},
    {66, 101},
    {67, 109},
    {68, 103},
    {69, 111},
    // Insert (as Help), Home, Page Up, forward Delete, End, Page Down, Right, Left, Down, Up.
    {73, 114},
    {74, 115},
    {75, 116},
    {76, 117},
    {77, 119},
    {78, 121},
    {79, 124},
    {80, 123},
    {81, 125},
    {82, 126},
    // Num Lock (as keypad Clear) and the keypad.
    {83, 71},
    {84, 75},
    {85, 67},
    {86, 78},
    {87, 69},
    {88, 76},
    {89, 83},
    {90, 84},
    {91, 85},
    {92, 86},
    {93, 87},
    {94, 88},
    {95, 89},
    {96, 91},
    {97, 92},
    {98, 82},
    {99, 65},
    // Left Control, Shift, Alt, GUI, then the right ones.
    {224, 59},
    {225, 56},
    {226, 58},
    {227, 55},
    {228, 62},
    {229, 60},
    {230, 61},
    {231, 54},
}};

RemoteInput::RemoteInput(Rect displayBounds, InputServices services)
    : displayBounds_(displayBounds), services_(std::move(services)) {}

void RemoteInput::handle(const Control& control) {
    if (auto* pointerMessage = std::get_if<Control::Pointer>(&control.message)) {
        this->pointerMessage(*pointerMessage);
    } else if (auto* scrollMessage = std::get_if<Control::Scroll>(&control.message)) {
        scroll(*scrollMessage);
    } else if (auto* keyMessage = std::get_if<Control::Key>(&control.message)) {
        auto entry = std::ranges::lower_bound(macKeys, keyMessage->hid, {},
                                              &std::pair<std::uint16_t, std::uint16_t>::first);
        if (entry != macKeys.end() && entry->first == keyMessage->hid) {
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
        services_.poster->post(keyEvent(code, false, isModifier(code), 0));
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
    // Some remote-desktop clients only take a press where they last saw the pointer.
    auto moveBeforePress = [&] {
        if ((!lastPoint_ || *lastPoint_ != at) && isAnyDeskFocused()) {
            pointer(PointerPhase::move, at);
        }
    };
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
            moveBeforePress();
            break;
        case PointerPhase::secondaryDown:
            if (rightDown_) {
                pointer(PointerPhase::secondaryUp, old);
            }
            moveBeforePress();
            break;
        default:
            break;
    }
    pointer(message.phase, at);
}

void RemoteInput::pointer(PointerPhase phase, Point at) {
    InputEvent event;
    bool primary = true;
    switch (phase) {
        case PointerPhase::move:
            event.type = Type::mouseMoved;
            break;
        case PointerPhase::down:
        case PointerPhase::doubleDown:
            if (leftDown_) {
                return;
            }
            leftDown_ = true;
            leftEventNumber_ = ++mouseEventNumber_;
            clickCount_ = phase == PointerPhase::doubleDown ? 2 : 1;
            event.type = Type::leftMouseDown;
            break;
        case PointerPhase::drag:
            if (!leftDown_) {
                return;
            }
            event.type = Type::leftMouseDragged;
            break;
        case PointerPhase::up:
            if (!leftDown_) {
                return;
            }
            leftDown_ = false;
            event.type = Type::leftMouseUp;
            break;
        case PointerPhase::secondaryDown:
            if (rightDown_) {
                return;
            }
            rightDown_ = true;
            rightEventNumber_ = ++mouseEventNumber_;
            event.type = Type::rightMouseDown;
            primary = false;
            break;
        case PointerPhase::secondaryDrag:
            if (!rightDown_) {
                return;
            }
            event.type = Type::rightMouseDragged;
            primary = false;
            break;
        case PointerPhase::secondaryUp:
            if (!rightDown_) {
                return;
            }
            rightDown_ = false;
            event.type = Type::rightMouseUp;
            primary = false;
            break;
    }
    event.button = primary ? InputEvent::Button::left : InputEvent::Button::right;
    event.location = at;
    if (phase != PointerPhase::move) {
        event.clickState = primary ? clickCount_ : 1;
        event.mouseEventNumber = primary ? leftEventNumber_ : rightEventNumber_;
    }
    if (phase == PointerPhase::move || phase == PointerPhase::drag || phase == PointerPhase::secondaryDrag) {
        Point previous = lastPoint_ ? *lastPoint_ : services_.poster->cursorPosition().value_or(at);
        event.deltaX = std::llround(at.x - previous.x);
        event.deltaY = std::llround(at.y - previous.y);
    }
    lastPoint_ = at;
    event.flags = flags_;
    services_.poster->post(event);
}

void RemoteInput::scroll(const Control::Scroll& message) {
    InputEvent event;
    event.type = Type::scrollWheel;
    event.wheel1 = std::clamp(message.y, -maximumScroll, maximumScroll);
    event.wheel2 = std::clamp(message.x, -maximumScroll, maximumScroll);
    event.location = lastPoint_;
    event.flags = flags_;
    services_.poster->post(event);
}

void RemoteInput::key(std::uint16_t code, std::uint8_t modifiers, bool down, bool repeatKey) {
    flags_ = flagsOf(modifiers);
    bool repeat = false;
    if (down) {
        repeat = repeatKey || heldKeys_.contains(code);
        heldKeys_.insert(code);
    } else {
        heldKeys_.erase(code);
    }
    bool modifier = isModifier(code);
    if (modifier && repeat) {
        return;
    }
    services_.poster->post(keyEvent(code, down, modifier, flags_, repeat ? 1 : 0));
}

void RemoteInput::sendText(std::string_view text) {
    auto units = utf16(text);
    if (units.size() > maximumTextUnits) {
        return;
    }
    constexpr std::uint64_t chordFlags =
        InputEvent::shift | InputEvent::control | InputEvent::option | InputEvent::command;
    bool strokes = (flags_ & chordFlags) == 0 && isAnyDeskFocused();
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
        postUnicodePair(character);
    }
}

void RemoteInput::postTextStroke(TextKeyboardLayout::Stroke stroke) {
    bool shift = (stroke.flags & InputEvent::shift) != 0;
    bool option = (stroke.flags & InputEvent::option) != 0;
    std::uint64_t shiftFlag = shift ? InputEvent::shift : 0;
    std::uint64_t both = shiftFlag | (option ? InputEvent::option : 0);
    auto& poster = *services_.poster;
    if (shift) {
        poster.post(keyEvent(shiftCode, true, true, InputEvent::shift));
    }
    if (option) {
        poster.post(keyEvent(optionCode, true, true, both));
    }
    poster.post(keyEvent(stroke.code, true, false, both));
    poster.post(keyEvent(stroke.code, false, false, both));
    if (option) {
        poster.post(keyEvent(optionCode, false, true, shiftFlag));
    }
    if (shift) {
        poster.post(keyEvent(shiftCode, false, true, 0));
    }
}

void RemoteInput::postUnicodePair(std::u16string_view character) {
    for (bool down : {true, false}) {
        auto event = keyEvent(0, down, false, 0);
        event.unicode = character;
        services_.poster->post(event);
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
    return services_.frontmostApplication->bundleIdentifier() == anyDeskIdentifier;
}

}  // namespace halvex
