#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/platform/KeyboardLayoutSource.h"

namespace halvex::test {

// A keyboard layout written as a table: what each key and modifier state types, which keys are dead and
// what a dead key composes with the next character.
class FixtureKeyLayout : public KeyLayout {
  public:
    using Key = std::pair<std::uint16_t, std::uint8_t>;

    std::optional<std::u16string> translate(std::uint16_t evdevCode, std::uint8_t modifiers,
                                            std::uint32_t& deadKeyState) const override;

    std::map<Key, std::u16string> characters;
    std::map<Key, std::uint32_t> deadKeys;
    // (dead key state, following character) to the composed character.
    std::map<std::pair<std::uint32_t, std::u16string>, std::u16string> compositions;
};

// Two layouts: "English (US)", a Mac US layout where Option+E is a dead acute accent, and
// "Portuguese (Brazil)", where the quote key is a dead acute accent. `current` picks one; an
// unknown name is a source without layout data, an empty one no source at all.
class FixtureKeyboardLayouts : public KeyboardLayoutSource {
  public:
    static constexpr const char* us = "English (US)";
    static constexpr const char* brazil = "Portuguese (Brazil)";

    FixtureKeyboardLayouts();

    std::shared_ptr<const KeyboardLayout> currentKeyboardLayout() override;

    std::optional<std::string> current = us;
    // How often a source's key layout data was read, that is how often a table was built.
    int layoutReads = 0;

  private:
    std::map<std::string, std::shared_ptr<const FixtureKeyLayout>> layouts_;
};

}  // namespace halvex::test
