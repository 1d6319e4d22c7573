/*
 * Turns an evdev key and modifier bits into UTF-16 text through xkbcommon. translate() gets the
 * keysym from keysymOf(), runs it through the compose state when there is one, and returns either
 * the composed() text or the keysym's own character. No dead key is remembered here between calls:
 * the caller carries it in deadKeyState. The xkb states are overwritten even by const methods and
 * without a lock, so one object must not translate on two threads at once.
 */
#include "app/platform/linux/keys/XkbKeyLayout.h"

#include <linux/input-event-codes.h>
#include <unicode/ustring.h>

#include <array>
#include <memory>

namespace halvex {

namespace {

xkb_mod_mask_t maskOf(xkb_keymap* keymap, const char* name) {
    xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
    // A modifier the keymap lacks gives an empty mask, so asking for it changes nothing; index 3
    // would give 1 << 3 = 8.
    return index == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t{1} << index;
}

// The xkb key code of an evdev code, as the evdev keymaps number keys.
xkb_keycode_t xkbKey(std::uint16_t evdevCode) {
    return xkb_keycode_t{evdevCode} + 8;
}

// The modifiers that holding the key of `evdevCode` sets in this keymap.
xkb_mod_mask_t modifiersOf(xkb_keymap* keymap, std::uint16_t evdevCode) {
    // A fresh state has nothing held or locked, so the mask read back comes from this one key
    // alone.
    std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(keymap), &xkb_state_unref);
    if (!state) {
        return 0;
    }
    xkb_state_update_key(state.get(), xkbKey(evdevCode), XKB_KEY_DOWN);
    return xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_EFFECTIVE);
}

void appendUtf16(std::u16string& text, char32_t scalar) {
    // Scalars past 0xFFFF need a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper bits
    // 0x3D give 0xD83D and whose low ten bits 0x200 give 0xDE00.
    if (scalar >= 0x10000) {
        text.push_back(static_cast<char16_t>(0xD800 + ((scalar - 0x10000) >> 10)));
        text.push_back(static_cast<char16_t>(0xDC00 + ((scalar - 0x10000) & 0x3FF)));
    } else {
        text.push_back(static_cast<char16_t>(scalar));
    }
}

}  // namespace

XkbKeyLayout::XkbKeyLayout(xkb_keymap* keymap, xkb_layout_index_t layout,
                           std::shared_ptr<xkb_compose_table> compose)
    : keymap_(xkb_keymap_ref(keymap)),
      layout_(layout),
      compose_(std::move(compose)),
      state_(xkb_state_new(keymap_)),
      shift_(maskOf(keymap_, XKB_MOD_NAME_SHIFT)),
      option_(modifiersOf(keymap_, KEY_RIGHTALT)) {
    if (compose_) {
        composeState_ = xkb_compose_state_new(compose_.get(), XKB_COMPOSE_STATE_NO_FLAGS);
    }
}

XkbKeyLayout::~XkbKeyLayout() {
    xkb_compose_state_unref(composeState_);
    xkb_state_unref(state_);
    xkb_keymap_unref(keymap_);
}

xkb_keysym_t XkbKeyLayout::keysymOf(std::uint16_t evdevCode, std::uint8_t modifiers) const {
    if (!state_) {
        return XKB_KEY_NoSymbol;
    }
    xkb_mod_mask_t mods = ((modifiers & shift) ? shift_ : 0) | ((modifiers & option) ? option_ : 0);
    // The whole mask is set anew, so modifiers of the previous call cannot linger; the layout goes
    // in as the locked group.
    xkb_state_update_mask(state_, mods, 0, 0, 0, 0, layout_);
    return xkb_state_key_get_one_sym(state_, xkbKey(evdevCode));
}

std::optional<std::u16string> XkbKeyLayout::translate(std::uint16_t evdevCode, std::uint8_t modifiers,
                                                      std::uint32_t& deadKeyState) const {
    xkb_keysym_t keysym = keysymOf(evdevCode, modifiers);
    if (keysym == XKB_KEY_NoSymbol) {
        return std::nullopt;
    }
    if (composeState_) {
        xkb_compose_state_reset(composeState_);
        if (deadKeyState != 0) {
            // Replaying the pending dead keysym brings the compose state back to where the
            // previous call left it.
            xkb_compose_state_feed(composeState_, deadKeyState);
        }
        xkb_compose_state_feed(composeState_, keysym);
        switch (xkb_compose_state_get_status(composeState_)) {
            case XKB_COMPOSE_COMPOSING:
                if (deadKeyState != 0) {
                    // Two dead keys in a row: the state holds only one.
                    deadKeyState = 0;
                    return std::nullopt;
                }
                deadKeyState = keysym;
                // Empty text, unlike nullopt, says that the key was accepted and waits for the
                // next one.
                return std::u16string();
            case XKB_COMPOSE_COMPOSED:
                deadKeyState = 0;
                return composed();
            case XKB_COMPOSE_CANCELLED:
                // A dead key and a key it does not combine with.
                deadKeyState = 0;
                return std::nullopt;
            case XKB_COMPOSE_NOTHING:
                break;
        }
    }
    deadKeyState = 0;
    std::u16string text;
    if (char32_t scalar = xkb_keysym_to_utf32(keysym)) {
        appendUtf16(text, scalar);
    }
    return text;
}

std::optional<std::u16string> XkbKeyLayout::composed() const {
    std::array<char, 64> utf8{};
    int length = xkb_compose_state_get_utf8(composeState_, utf8.data(), utf8.size());
    // The length leaves out the terminating null, so 64 or more means the text did not fit and was
    // cut.
    if (length <= 0 || std::size_t(length) >= utf8.size()) {
        return std::nullopt;
    }
    // UTF-16 never needs more units than UTF-8 has bytes, so `length` units are enough room; the
    // excess is trimmed below.
    std::u16string text(std::size_t(length), u'\0');
    std::int32_t units = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(text.data()), length, &units, utf8.data(), length, 0xFFFD,
                         nullptr, &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    text.resize(std::size_t(units));
    return text;
}

}  // namespace halvex
