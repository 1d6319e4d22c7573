#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/input/TextKeyboardLayout.h"
#include "input/InputFixture.h"

namespace halvex::test {
namespace {

using Type = InputEvent::Type;
using Stroke = TextKeyboardLayout::Stroke;

// A posted key event in short: type, key code, down, flags.
struct Posted {
    Type type;
    std::uint16_t code;
    bool down;
    std::uint64_t flags;
    bool operator==(const Posted&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Posted& p) {
    return out << static_cast<int>(p.type) << "/" << p.code << (p.down ? " down " : " up ") << std::hex
               << p.flags << std::dec;
}

constexpr std::uint64_t shift = InputEvent::shift;
constexpr std::uint64_t option = InputEvent::option;

// The events of one stroke as the keyboard would send them.
std::vector<Posted> stroke(std::uint16_t code, std::uint64_t flags = 0) {
    std::vector<Posted> events;
    if (flags & shift) {
        events.push_back({Type::flagsChanged, 56, true, shift});
    }
    if (flags & option) {
        events.push_back({Type::flagsChanged, 61, true, flags});
    }
    events.push_back({Type::keyDown, code, true, flags});
    events.push_back({Type::keyUp, code, false, flags});
    if (flags & option) {
        events.push_back({Type::flagsChanged, 61, false, flags & shift});
    }
    if (flags & shift) {
        events.push_back({Type::flagsChanged, 56, false, 0});
    }
    return events;
}

std::vector<Posted> operator+(std::vector<Posted> a, const std::vector<Posted>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class TextTypingTest : public InputFixture {
  protected:
    void SetUp() override { frontmost->identifier = "com.philandro.anydesk"; }

    std::vector<Posted> typed(std::string value) {
        sink->events.clear();
        text(std::move(value));
        std::vector<Posted> result;
        for (auto& event : sink->events) {
            EXPECT_TRUE(event.unicode.empty());
            EXPECT_EQ(event.autorepeat, 0);
            result.push_back({event.type, event.keyCode, event.keyDown, event.flags});
        }
        return result;
    }

    // The characters of the Unicode event pairs posted, checking each pair's shape.
    std::vector<std::u16string> unicodeTyped(std::string value) {
        sink->events.clear();
        text(std::move(value));
        std::vector<std::u16string> characters;
        EXPECT_EQ(sink->events.size() % 2, 0u);
        for (std::size_t i = 0; i + 1 < sink->events.size(); i += 2) {
            auto& down = sink->events[i];
            auto& up = sink->events[i + 1];
            EXPECT_EQ(down.type, Type::keyDown);
            EXPECT_EQ(up.type, Type::keyUp);
            EXPECT_EQ(down.keyCode, 0);
            EXPECT_EQ(down.flags, 0u);
            EXPECT_EQ(down.unicode, up.unicode);
            characters.push_back(down.unicode);
        }
        return characters;
    }
};

TEST_F(TextTypingTest, LettersTypeTheirKeysWithShiftAround) {
    EXPECT_EQ(typed("A"), stroke(0, shift));
    EXPECT_EQ(typed("a"), stroke(0));
    EXPECT_EQ(typed("Hi!"), stroke(4, shift) + stroke(34) + stroke(18, shift));
}

TEST_F(TextTypingTest, LineBreaksTypeOneReturnAndTabsATab) {
    for (const char* lineBreak : {"\n", "\r", "\r\n"}) {
        EXPECT_EQ(typed(lineBreak), stroke(36)) << int(lineBreak[0]);
    }
    EXPECT_EQ(typed("a\r\n\tb"), stroke(0) + stroke(36) + stroke(48) + stroke(11));
}

TEST_F(TextTypingTest, AccentsGoThroughTheDeadKeyOfEachLayout) {
    EXPECT_EQ(typed("é"), stroke(14, option) + stroke(14));
    EXPECT_EQ(typed("É"), stroke(14, option) + stroke(14, shift));
    layouts->current = FixtureKeyboardLayouts::brazil;
    EXPECT_EQ(typed("é"), stroke(39) + stroke(14));
    layouts->current = FixtureKeyboardLayouts::us;
    EXPECT_EQ(typed("á"), stroke(14, option) + stroke(0));
}

TEST_F(TextTypingTest, TheTableIsBuiltOncePerLayout) {
    auto us = TextKeyboardLayout::make(*layouts->currentKeyboardLayout(), "English (US)");
    ASSERT_TRUE(us);
    EXPECT_EQ(us->keys.at(u"a"), (std::vector<Stroke>{{0, 0}}));
    EXPECT_EQ(us->keys.at(u"´"), (std::vector<Stroke>{{14, option}, {49, 0}}));
    EXPECT_FALSE(us->keys.contains(u"\r"));
    EXPECT_FALSE(us->keys.contains(u"\t"));
    EXPECT_FALSE(us->keys.contains(u"´´"));
    int before = layouts->layoutReads;
    typed("a");
    typed("b");
    EXPECT_EQ(layouts->layoutReads, before + 1);
    layouts->current = FixtureKeyboardLayouts::brazil;
    typed("a");
    layouts->current = FixtureKeyboardLayouts::us;
    typed("a");
    EXPECT_EQ(layouts->layoutReads, before + 3);
}

TEST_F(TextTypingTest, CharactersOutsideTheLayoutGoAsUnicodePairs) {
    sink->events.clear();
    text("a😀");
    ASSERT_EQ(sink->events.size(), 4u);
    EXPECT_EQ(sink->events[0].keyCode, 0);
    EXPECT_EQ(sink->events[2].unicode, u"😀");
    EXPECT_EQ(sink->events[3].unicode, u"😀");
    EXPECT_EQ(sink->events[3].type, Type::keyUp);
}

TEST_F(TextTypingTest, HeldChordModifiersOrAnotherApplicationTypeUnicode) {
    key(225, 1, true);
    EXPECT_EQ(unicodeTyped("aé"), (std::vector<std::u16string>{u"a", u"é"}));
    key(225, 0, false);
    key(57, 16, true);
    EXPECT_EQ(typed("a"), stroke(0, 0));
    key(57, 0, false);
    frontmost->identifier = "org.example.editor";
    EXPECT_EQ(unicodeTyped("é\n"), (std::vector<std::u16string>{u"é", u"\n"}));
    EXPECT_EQ(layouts->layoutReads, 1);
}

TEST_F(TextTypingTest, WithoutALayoutEverythingGoesAsUnicode) {
    layouts->current = "Layout without data";
    EXPECT_EQ(unicodeTyped("a\n"), (std::vector<std::u16string>{u"a", u"\n"}));
    layouts->current.reset();
    EXPECT_EQ(unicodeTyped("b"), (std::vector<std::u16string>{u"b"}));
    layouts->current = FixtureKeyboardLayouts::us;
    EXPECT_EQ(typed("b"), stroke(11));
}

TEST_F(TextTypingTest, TextsLongerThan2048UnitsAreDropped) {
    EXPECT_EQ(typed(std::string(2048, 'a')).size(), 2048u * 2);
    EXPECT_TRUE(typed(std::string(2049, 'a')).empty());
    // Each emoji is two UTF-16 units.
    std::string emoji;
    for (int i = 0; i < 1024; ++i) {
        emoji += "😀";
    }
    EXPECT_EQ(unicodeTyped(emoji).size(), 1024u);
    EXPECT_TRUE(unicodeTyped("a" + emoji).empty());
}

TEST_F(TextTypingTest, TranslateKeepsOnlyOnePrintableCharacter) {
    FixtureKeyLayout layout;
    layout.characters[{0, 0}] = u"ab";
    layout.characters[{1, 0}] = u"\u200B";
    layout.characters[{2, 0}] = u"e\u0301";
    layout.characters[{3, 0}] = std::u16string(1, u'\xD800');
    layout.characters[{4, 0}] = u"x" + std::u16string(9, u'\u0301');
    struct Case {
        std::uint16_t code;
        std::optional<std::u16string> expected;
    };
    for (auto [code, expected] :
         {Case{0, std::nullopt}, Case{1, std::nullopt}, Case{2, u"e\u0301"}, Case{3, u"\uFFFD"},
          Case{4, u"x" + std::u16string(7, u'\u0301')}, Case{5, std::nullopt}}) {
        std::uint32_t state = 0;
        EXPECT_EQ(TextKeyboardLayout::translate({code, 0}, layout, state), expected) << code;
    }
}

}  // namespace
}  // namespace halvex::test
