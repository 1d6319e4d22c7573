#include "fakes/FixtureKeyboardLayouts.h"

#include <array>

namespace halvex::test {

namespace {

constexpr std::uint32_t shift = KeyLayout::shiftKey;
constexpr std::uint32_t option = KeyLayout::optionKey;
constexpr std::uint32_t acute = 1;

// Mac key codes of the letters a to z.
constexpr std::array<std::uint16_t, 26> letterCodes{0,  11, 8,  2,  14, 3, 5,  4,  34, 38, 40, 37, 46,
                                                    45, 31, 35, 12, 15, 1, 17, 32, 9,  13, 7,  16, 6};

class FixtureSource : public KeyboardInputSource {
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
    int& reads_;
};

std::shared_ptr<FixtureKeyLayout> latinBase() {
    auto layout = std::make_shared<FixtureKeyLayout>();
    for (std::size_t i = 0; i < letterCodes.size(); ++i) {
        layout->characters[{letterCodes[i], 0}] = std::u16string(1, static_cast<char16_t>(u'a' + i));
        layout->characters[{letterCodes[i], shift}] = std::u16string(1, static_cast<char16_t>(u'A' + i));
    }
    layout->characters[{49, 0}] = u" ";
    layout->characters[{43, 0}] = u",";
    layout->characters[{18, shift}] = u"!";
    layout->characters[{36, 0}] = u"\r";
    layout->characters[{48, 0}] = u"\t";
    for (auto [letter, composed] : {std::pair{u"e", u"é"}, {u"a", u"á"}, {u"E", u"É"}}) {
        layout->compositions[{acute, letter}] = composed;
    }
    layout->compositions[{acute, u" "}] = u"´";
    return layout;
}

}  // namespace

std::optional<std::u16string> FixtureKeyLayout::translate(std::uint16_t code, std::uint32_t modifierKeyState,
                                                          std::uint32_t& deadKeyState) const {
    Key key{code, modifierKeyState};
    if (auto dead = deadKeys.find(key); dead != deadKeys.end()) {
        if (deadKeyState == 0) {
            deadKeyState = dead->second;
            return u"";
        }
        deadKeyState = 0;
        return u"´´";
    }
    auto found = characters.find(key);
    if (found == characters.end()) {
        deadKeyState = 0;
        return u"";
    }
    if (deadKeyState == 0) {
        return found->second;
    }
    auto composed = compositions.find({deadKeyState, found->second});
    deadKeyState = 0;
    return composed != compositions.end() ? composed->second : u"´" + found->second;
}

FixtureKeyboardLayouts::FixtureKeyboardLayouts() {
    auto usLayout = latinBase();
    usLayout->deadKeys[{14, option}] = acute;
    usLayout->characters[{39, 0}] = u"'";
    layouts_[us] = usLayout;
    auto brazilLayout = latinBase();
    brazilLayout->deadKeys[{39, 0}] = acute;
    layouts_[brazil] = brazilLayout;
}

std::shared_ptr<const KeyboardInputSource> FixtureKeyboardLayouts::currentKeyboardLayout() {
    if (!current) {
        return nullptr;
    }
    auto found = layouts_.find(*current);
    return std::make_shared<FixtureSource>(*current, found != layouts_.end() ? found->second : nullptr,
                                           layoutReads);
}

}  // namespace halvex::test
