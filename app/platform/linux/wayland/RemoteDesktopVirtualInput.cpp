#include "app/platform/linux/wayland/RemoteDesktopVirtualInput.h"

#include <unicode/normalizer2.h>

#include <array>
#include <cstdio>
#include <string>
#include <utility>

#include "app/base/Log.h"

namespace halvex {

namespace {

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
    if (U_FAILURE(status) || !nfd->getDecomposition(static_cast<UChar32>(scalar), decomposed) ||
        decomposed.countChar32() != 2) {
        return {};
    }
    auto base = xkb_utf32_to_keysym(static_cast<std::uint32_t>(decomposed.char32At(0)));
    auto mark = static_cast<char32_t>(decomposed.char32At(decomposed.moveIndex32(0, 1)));
    for (auto [combining, dead] : deadKeys) {
        if (combining == mark && typable(keymap, layout, dead) && typable(keymap, layout, base)) {
            return {dead, base};
        }
    }
    return {};
}

RemoteDesktopVirtualInput::RemoteDesktopVirtualInput(std::shared_ptr<RemoteDesktopInput> session,
                                                     std::shared_ptr<WaylandKeymap> keymap)
    : session_(std::move(session)), keymap_(std::move(keymap)) {}

void RemoteDesktopVirtualInput::movePointer(Point at) {
    session_->pointerMotion(at.x, at.y);
}

void RemoteDesktopVirtualInput::pointerButton(std::uint32_t evdevButton, bool pressed) {
    session_->pointerButton(static_cast<int>(evdevButton), pressed);
}

void RemoteDesktopVirtualInput::pointerAxis(std::int32_t horizontalPixels, std::int32_t verticalPixels) {
    scroll(vertical_, verticalPixels, false);
    scroll(horizontal_, horizontalPixels, true);
}

void RemoteDesktopVirtualInput::key(std::uint32_t evdevCode, bool pressed) {
    session_->keyboardKeycode(evdevCode, pressed);
}

void RemoteDesktopVirtualInput::scroll(WheelClicks& axis, std::int32_t pixels, bool horizontal) {
    if (std::int32_t clicks = axis.add(pixels)) {
        session_->pointerAxisDiscrete(horizontal, clicks);
    }
}

void RemoteDesktopVirtualInput::text(std::u32string_view characters) {
    auto keymap = keymap_->keymap();
    for (char32_t scalar : characters) {
        auto keysyms = keysymsTyping(scalar, keymap.get(), keymap_->layout());
        if (keysyms.empty()) {
            // No key of the layout types it: its keysym, which a compositor that maps spare keys types.
            // Mutter maps none and drops it.
            auto keysym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(scalar));
            if (keysym == XKB_KEY_NoSymbol) {
                continue;
            }
            keysyms.push_back(keysym);
            if (!untypedLogged_) {
                untypedLogged_ = true;
                char code[16];
                std::snprintf(code, sizeof(code), "U+%04X", static_cast<unsigned>(scalar));
                Log::error(LogCategory::general,
                           std::string("Nenhuma tecla do teclado ativo digita o caractere ") + code +
                               ": enviado como símbolo, que a área de trabalho pode não digitar.");
            }
        }
        for (auto keysym : keysyms) {
            tap(keysym);
        }
    }
}

void RemoteDesktopVirtualInput::tap(xkb_keysym_t keysym) {
    session_->keyboardKeysym(keysym, true);
    session_->keyboardKeysym(keysym, false);
}

}  // namespace halvex
