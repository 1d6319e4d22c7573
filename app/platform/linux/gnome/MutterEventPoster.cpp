/*
 * Turns input events into calls on a remote-desktop session: pointer motion, buttons, wheel clicks
 * and keys. Key events with text are typed as keysyms looked up in the active layout, while the
 * rest go out as evdev key codes. The last position sent is remembered, so a click or scroll moves
 * the pointer first only when its location differs. Wheel amounts pass through one converter per
 * axis and are sent when it gives a nonzero click count.
 */
#include "app/platform/linux/gnome/MutterEventPoster.h"

#include <unicode/normalizer2.h>
#include <unicode/utf16.h>

#include <array>
#include <cstdio>
#include <string>
#include <utility>

#include "app/base/Log.h"
#include "app/platform/linux/keys/XInputKeyCodes.h"
#include "app/platform/linux/x11/XtestEventPoster.h"

namespace halvex {

namespace {

using Type = InputEvent::Type;

// Evdev button codes, the numbering that pointerButton takes.
constexpr int leftButton = 272;
constexpr int rightButton = 273;
// The X key code numbering is the evdev one plus 8.
constexpr std::uint8_t evdevOffset = 8;

// Combining marks that decomposition can yield, each with the dead key that types it. A character
// whose mark is not listed here cannot be typed as a pair, even if the layout has a dead key for
// it.
constexpr std::array<std::pair<char32_t, xkb_keysym_t>, 8> deadKeys{{
    {U'\u0300', XKB_KEY_dead_grave},
    {U'\u0301', XKB_KEY_dead_acute},
    {U'\u0302', XKB_KEY_dead_circumflex},
    {U'\u0303', XKB_KEY_dead_tilde},
    {U'\u0308', XKB_KEY_dead_diaeresis},
    {U'\u030A', XKB_KEY_dead_abovering},
    {U'\u030C', XKB_KEY_dead_caron},
    {U'\u0327', XKB_KEY_dead_cedilla},
}};

// Searches each key at each shift level of one layout, so a keysym counts as typable even if it
// needs Shift or AltGr.
bool typable(xkb_keymap* keymap, xkb_layout_index_t layout, xkb_keysym_t wanted) {
    for (auto code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
        auto levels = xkb_keymap_num_levels_for_key(keymap, code, layout);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            int count = xkb_keymap_key_get_syms_by_level(keymap, code, layout, level, &syms);
            for (int i = 0; i < count; ++i) {
                if (syms[i] == wanted) {
                    return true;
                }
            }
        }
    }
    return false;
}

}  // namespace

// Prefers a single keysym, then a dead key with its base letter, and returns nothing if neither is
// on the layout. With no é key but with dead acute and e, U+00E9 splits into U+0065 U+0301 and
// gives {dead_acute, e}.
std::vector<xkb_keysym_t> keysymsTyping(char32_t scalar, xkb_keymap* keymap, xkb_layout_index_t layout) {
    xkb_keysym_t keysym = xkb_utf32_to_keysym(scalar);
    if (keysym == XKB_KEY_NoSymbol || !keymap) {
        return {};
    }
    if (typable(keymap, layout, keysym)) {
        return {keysym};
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString decomposed;
    // Exactly one base and one mark fit a dead key pair: ế splits into three code points (e,
    // circumflex, acute) and gives nothing.
    if (U_FAILURE(status) || !nfd->getDecomposition(static_cast<UChar32>(scalar), decomposed) ||
        decomposed.countChar32() != 2) {
        return {};
    }
    auto base = xkb_utf32_to_keysym(static_cast<std::uint32_t>(decomposed.char32At(0)));
    // The index moves by code point, so it lands on the mark even when the base takes two UTF-16
    // units.
    auto mark = static_cast<char32_t>(decomposed.char32At(decomposed.moveIndex32(0, 1)));
    for (auto [combining, dead] : deadKeys) {
        // Both halves must be on the layout, and the dead key goes first because it acts on the
        // letter typed after it.
        if (combining == mark && typable(keymap, layout, dead) && typable(keymap, layout, base)) {
            return {dead, base};
        }
    }
    return {};
}

MutterEventPoster::MutterEventPoster(std::shared_ptr<RemoteDesktopInput> session,
                                     std::shared_ptr<WaylandKeymap> keymap)
    : session_(std::move(session)), keymap_(std::move(keymap)) {}

void MutterEventPoster::post(const InputEvent& event) {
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
        case Type::rightMouseUp:
            // The pointer must arrive before the button changes, or the click would land at the
            // old place; the comparison spares a second motion when it is already there.
            if (event.location && event.location != position_) {
                moveTo(*event.location);
            }
            session_->pointerButton(event.button == InputEvent::Button::left ? leftButton : rightButton,
                                    event.type == Type::leftMouseDown || event.type == Type::rightMouseDown);
            break;
        case Type::scrollWheel:
            if (event.location && event.location != position_) {
                moveTo(*event.location);
            }
            scroll(vertical_, event.wheel1, false);
            scroll(horizontal_, event.wheel2, true);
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
                // The compositor wants evdev numbering, so X code 38 goes out as 30. A key code
                // without a mapping is dropped for press and release alike.
                session_->keyboardKeycode(*code - evdevOffset, event.keyDown);
            }
            break;
    }
}

void MutterEventPoster::moveTo(Point at) {
    position_ = at;
    session_->pointerMotion(at.x, at.y);
}

void MutterEventPoster::scroll(WheelClicks& axis, std::int32_t pixels, bool horizontal) {
    std::int32_t clicks = axis.add(pixels);
    if (clicks != 0) {
        // Positive amounts scroll up or left; the compositor's positive steps go down or right.
        session_->pointerAxisDiscrete(horizontal, -clicks);
    }
}

// Walks the text by code point, so a surrogate pair is typed as one character. The keymap pointer
// is taken once and held for the whole text.
void MutterEventPoster::type(std::u16string_view text) {
    auto keymap = keymap_->keymap();
    std::size_t i = 0;
    while (i < text.size()) {
        UChar32 scalar;
        U16_NEXT(text.data(), i, text.size(), scalar);
        auto keysyms = keysymsTyping(static_cast<char32_t>(scalar), keymap.get(), keymap_->layout());
        if (keysyms.empty()) {
            // No key of the layout types it: its keysym, which a compositor that maps spare keys types.
            // Mutter maps none and drops it.
            auto keysym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(scalar));
            // Without even a keysym there is nothing to send, so this character is skipped and the
            // rest is still typed.
            if (keysym == XKB_KEY_NoSymbol) {
                continue;
            }
            keysyms.push_back(keysym);
            // Only the first such character is logged in the life of this poster, so a long text
            // cannot flood the log.
            if (!untypedLogged_) {
                untypedLogged_ = true;
                char code[16];
                std::snprintf(code, sizeof(code), "U+%04X", static_cast<unsigned>(scalar));
                Log::error(LogCategory::general,
                           std::string("Nenhuma tecla do teclado ativo digita o caractere ") + code +
                               ": enviado como símbolo, que a área de trabalho pode não digitar.");
            }
        }
        // Each keysym is pressed and released before the next one, which keeps a dead key ahead of
        // its letter.
        for (auto keysym : keysyms) {
            tap(keysym);
        }
    }
}

void MutterEventPoster::tap(xkb_keysym_t keysym) {
    session_->keyboardKeysym(keysym, true);
    session_->keyboardKeysym(keysym, false);
}

}  // namespace halvex
