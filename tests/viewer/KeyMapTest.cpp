#include <gtest/gtest.h>

#include "tools/viewer/window/KeyMap.h"

namespace halvex::viewer {
namespace {

// X key codes of the evdev keymap (evdev code + 8) and the usages the host turns back into them.
TEST(KeyMapTest, XKeyCodesBecomeTheUsagesTheHostMapsBack) {
    const std::pair<std::uint32_t, std::optional<std::uint16_t>> cases[] = {
        {38, 4},              // a
        {52, 29},             // z
        {19, 39},             // 0
        {36, 40},             // Return
        {9, 41},              // Escape
        {23, 43},             // Tab
        {111, 82},            // Up
        {50, 225},            // left Shift
        {108, 230},           // right Alt
        {107, std::nullopt},  // Print Screen: no key on the host's table
        {0, std::nullopt},    //
        {300, std::nullopt},  // beyond any X key code
    };
    for (auto [code, usage] : cases) {
        EXPECT_EQ(KeyMap::usage(code), usage) << "X key code " << code;
    }
}

TEST(KeyMapTest, ModifiersBecomeTheHostsBits) {
    EXPECT_EQ(KeyMap::modifiers(Qt::NoModifier), 0);
    EXPECT_EQ(KeyMap::modifiers(Qt::ShiftModifier | Qt::ControlModifier), 3);
    EXPECT_EQ(KeyMap::modifiers(Qt::AltModifier), 4);
    EXPECT_EQ(KeyMap::modifiers(Qt::MetaModifier | Qt::KeypadModifier), 8);
}

}  // namespace
}  // namespace halvex::viewer
