/*
 * Supplies two small keyboard layouts, US and Brazilian, built on one shared Latin base and
 * differing in where the acute dead key sits. The current identifier selects a layout, which is
 * wrapped in a source that counts how often it is read. Translation then goes through the tables
 * for dead keys, characters and compositions, with the caller carrying the pending accent from one
 * key to the next.
 */
#include "fakes/FixtureKeyboardLayouts.h"

#include <linux/input-event-codes.h>

#include <array>

namespace halvex::test {

namespace {

constexpr std::uint8_t shift = KeyLayout::shift;
constexpr std::uint8_t option = KeyLayout::option;
// Must not be 0, because a dead key state of 0 means that no accent is pending.
constexpr std::uint32_t acute = 1;

// Evdev codes of the letters a to z.
constexpr std::array<std::uint16_t, 26> letterCodes{
    KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
    KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};

class FixtureSource : public KeyboardLayout {
  public:
    FixtureSource(std::string identifier, std::shared_ptr<const KeyLayout> layout, int& reads)
        : identifier_(std::move(identifier)), layout_(std::move(layout)), reads_(reads) {}
    std::optional<std::string> identifier() const override { return identifier_; }
    std::shared_ptr<const KeyLayout> keyLayout() const override {
        ++reads_;
        return layout_;
    }

  private:
    std::string identifier_;
    std::shared_ptr<const KeyLayout> layout_;
    // Refers to a counter held elsewhere, which must outlive this source.
    int& reads_;
};

std::shared_ptr<FixtureKeyLayout> latinBase() {
    auto layout = std::make_shared<FixtureKeyLayout>();
    for (std::size_t i = 0; i < letterCodes.size(); ++i) {
        // Evdev codes do not run in alphabetical order, hence the table: i = 2 maps KEY_C to "c",
        // and to "C" with shift.
        layout->characters[{letterCodes[i], 0}] = std::u16string(1, static_cast<char16_t>(u'a' + i));
        layout->characters[{letterCodes[i], shift}] = std::u16string(1, static_cast<char16_t>(u'A' + i));
    }
    layout->characters[{KEY_SPACE, 0}] = u" ";
    layout->characters[{KEY_COMMA, 0}] = u",";
    layout->characters[{KEY_1, shift}] = u"!";
    layout->characters[{KEY_ENTER, 0}] = u"\r";
    layout->characters[{KEY_TAB, 0}] = u"\t";
    for (auto [letter, composed] : {std::pair{u"e", u"é"}, {u"a", u"á"}, {u"E", u"É"}}) {
        layout->compositions[{acute, letter}] = composed;
    }
    // Accent followed by space yields the accent alone.
    layout->compositions[{acute, u" "}] = u"´";
    return layout;
}

}  // namespace

std::optional<std::u16string> FixtureKeyLayout::translate(std::uint16_t evdevCode, std::uint8_t modifiers,
                                                          std::uint32_t& deadKeyState) const {
    Key key{evdevCode, modifiers};
    if (auto dead = deadKeys.find(key); dead != deadKeys.end()) {
        if (deadKeyState == 0) {
            // The first press produces no text and only leaves the accent pending for the next
            // call.
            deadKeyState = dead->second;
            return u"";
        }
        deadKeyState = 0;
        // A second dead key while one is pending gives both accents and clears the state.
        return u"´´";
    }
    auto found = characters.find(key);
    if (found == characters.end()) {
        // Keys match on code and exact modifiers, so shift with space has no entry. Such a key
        // gives empty text, not nullopt, and drops a pending accent.
        deadKeyState = 0;
        return u"";
    }
    if (deadKeyState == 0) {
        return found->second;
    }
    auto composed = compositions.find({deadKeyState, found->second});
    deadKeyState = 0;
    // With the accent pending, "e" becomes "é", while "x" has no composition and comes out as
    // "´x".
    return composed != compositions.end() ? composed->second : u"´" + found->second;
}

FixtureKeyboardLayouts::FixtureKeyboardLayouts() {
    auto usLayout = latinBase();
    // Here the accent needs Option+E and the apostrophe key types a plain "'"; the Brazilian
    // layout makes the bare apostrophe key dead instead.
    usLayout->deadKeys[{KEY_E, option}] = acute;
    usLayout->characters[{KEY_APOSTROPHE, 0}] = u"'";
    layouts_[us] = usLayout;
    auto brazilLayout = latinBase();
    brazilLayout->deadKeys[{KEY_APOSTROPHE, 0}] = acute;
    layouts_[brazil] = brazilLayout;
}

std::shared_ptr<const KeyboardLayout> FixtureKeyboardLayouts::currentKeyboardLayout() {
    if (!current) {
        return nullptr;
    }
    auto found = layouts_.find(*current);
    // An identifier without a fixture still gets a source, but its layout is null; only an unset
    // current gives no source.
    return std::make_shared<FixtureSource>(*current, found != layouts_.end() ? found->second : nullptr,
                                           layoutReads);
}

}  // namespace halvex::test
