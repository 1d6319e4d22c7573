#include "app/input/TextKeyboardLayout.h"

#include <array>

#include "app/input/Utf16Text.h"

namespace halvex {

namespace {

constexpr std::size_t maximumUnits = 8;
constexpr TextKeyboardLayout::Stroke space{KEY_SPACE, 0};

// The keys of the main block but Return and Tab, in the order of the tablet's key numbering, which decides
// between keys that type the same character.
constexpr std::array<std::uint16_t, 49> typingKeys{
    KEY_A,     KEY_S,     KEY_D,          KEY_F,          KEY_H,   KEY_G,         KEY_Z,
    KEY_X,     KEY_C,     KEY_V,          KEY_102ND,      KEY_B,   KEY_Q,         KEY_W,
    KEY_E,     KEY_R,     KEY_Y,          KEY_T,          KEY_1,   KEY_2,         KEY_3,
    KEY_4,     KEY_6,     KEY_5,          KEY_EQUAL,      KEY_9,   KEY_7,         KEY_MINUS,
    KEY_8,     KEY_0,     KEY_RIGHTBRACE, KEY_O,          KEY_U,   KEY_LEFTBRACE, KEY_I,
    KEY_P,     KEY_L,     KEY_J,          KEY_APOSTROPHE, KEY_K,   KEY_SEMICOLON, KEY_BACKSLASH,
    KEY_COMMA, KEY_SLASH, KEY_N,          KEY_M,          KEY_DOT, KEY_SPACE,     KEY_GRAVE,
};

// The typing keys under no modifier, Shift, Option, then both: the first candidate that types a character
// wins, so the table prefers the plainest stroke.
constexpr std::array<TextKeyboardLayout::Stroke, 196> candidates = [] {
    std::array<TextKeyboardLayout::Stroke, 196> list{};
    constexpr std::array<std::uint8_t, 4> states{0, KeyLayout::shift, KeyLayout::option,
                                                 KeyLayout::shift | KeyLayout::option};
    std::size_t next = 0;
    for (std::uint8_t flags : states) {
        for (std::uint16_t code : typingKeys) {
            list[next++] = {code, flags};
        }
    }
    return list;
}();

// A stroke that types a character but leaves a dead key pending only counts when the pending state ends
// cleanly in a space.
bool endsInSpace(const KeyLayout& layout, std::uint32_t state) {
    return TextKeyboardLayout::translate(space, layout, state) == u" ";
}

}  // namespace

std::optional<std::u16string> TextKeyboardLayout::translate(Stroke stroke, const KeyLayout& layout,
                                                            std::uint32_t& state) {
    auto units = layout.translate(stroke.code, stroke.flags, state);
    if (!units || units->empty()) {
        return std::nullopt;
    }
    auto character = withoutInvalidUnits(std::u16string_view(*units).substr(0, maximumUnits));
    if (graphemes(character).size() != 1 || hasControlScalar(character)) {
        return std::nullopt;
    }
    return character;
}

std::optional<TextKeyboardLayout> TextKeyboardLayout::make(const KeyboardLayout& source,
                                                           std::string identifier) {
    auto layout = source.keyLayout();
    if (!layout) {
        return std::nullopt;
    }
    TextKeyboardLayout table{std::move(identifier), {}};
    struct DeadKey {
        Stroke stroke;
        std::uint32_t state;
    };
    std::vector<DeadKey> deadKeys;
    for (Stroke candidate : candidates) {
        std::uint32_t state = 0;
        auto character = translate(candidate, *layout, state);
        if (!character) {
            if (state != 0) {
                deadKeys.push_back({candidate, state});
            }
            continue;
        }
        if (table.keys.contains(*character) || (state != 0 && !endsInSpace(*layout, state))) {
            continue;
        }
        table.keys.emplace(std::move(*character), std::vector<Stroke>{candidate});
    }
    for (const DeadKey& deadKey : deadKeys) {
        for (Stroke candidate : candidates) {
            std::uint32_t state = deadKey.state;
            auto character = translate(candidate, *layout, state);
            if (!character || table.keys.contains(*character) ||
                (state != 0 && !endsInSpace(*layout, state))) {
                continue;
            }
            table.keys.emplace(std::move(*character), std::vector<Stroke>{deadKey.stroke, candidate});
        }
    }
    return table;
}

}  // namespace halvex
