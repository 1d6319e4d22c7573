#include "app/input/TextKeyboardLayout.h"

#include <array>

#include "app/input/Utf16Text.h"
#include "app/platform/InputEvent.h"

namespace halvex {

namespace {

constexpr std::size_t maximumUnits = 8;
constexpr TextKeyboardLayout::Stroke space{49, 0};

// Key codes 0 to 50 without Return and Tab, under no modifier, Shift, Option, then both: the first
// candidate that types a character wins, so the table prefers the plainest stroke.
constexpr std::array<TextKeyboardLayout::Stroke, 196> candidates = [] {
    std::array<TextKeyboardLayout::Stroke, 196> list{};
    constexpr std::array<std::uint64_t, 4> states{0, InputEvent::shift, InputEvent::option,
                                                  InputEvent::shift | InputEvent::option};
    std::size_t next = 0;
    for (std::uint64_t flags : states) {
        for (std::uint16_t code = 0; code <= 50; ++code) {
            if (code != TextKeyboardLayout::returnStroke.code && code != TextKeyboardLayout::tabStroke.code) {
                list[next++] = {code, flags};
            }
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
    std::uint32_t modifiers = ((stroke.flags & InputEvent::shift) ? KeyLayout::shiftKey : 0) |
                              ((stroke.flags & InputEvent::option) ? KeyLayout::optionKey : 0);
    auto units = layout.translate(stroke.code, modifiers, state);
    if (!units || units->empty()) {
        return std::nullopt;
    }
    auto character = withoutInvalidUnits(std::u16string_view(*units).substr(0, maximumUnits));
    if (graphemes(character).size() != 1 || hasControlScalar(character)) {
        return std::nullopt;
    }
    return character;
}

std::optional<TextKeyboardLayout> TextKeyboardLayout::make(const KeyboardInputSource& source,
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
