/*
 * Checks how a text message becomes either key strokes or Unicode text on the virtual input.
 * Strokes come from a table built from the current keyboard layout, and are used when the
 * frontmost application calls for them, no chord modifier is held and the layout has the
 * character; otherwise the text is sent as code points, recorded as "text" and hexadecimal
 * numbers. The tests change the fakes' layout and application between messages, and stroke()
 * spells out the key lines expected.
 */
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <string>
#include <vector>

#include "app/input/TextKeyboardLayout.h"
#include "input/InputFixture.h"

namespace halvex::test {
namespace {

using Stroke = TextKeyboardLayout::Stroke;
using Sent = std::vector<std::string>;

constexpr std::uint8_t shift = KeyLayout::shift;
constexpr std::uint8_t option = KeyLayout::option;

std::string keyLine(std::uint16_t code, bool down) {
    return "key " + std::to_string(code) + (down ? " down" : " up");
}

// The keys of one stroke as the keyboard would send them: Shift (left) and Option (right Alt) around it.
Sent stroke(std::uint16_t code, std::uint8_t flags = 0) {
    // The modifiers nest: Shift goes down first and up last, with Option inside it. The order
    // matters because the lines are compared one by one.
    Sent keys;
    if (flags & shift) {
        keys.push_back(keyLine(KEY_LEFTSHIFT, true));
    }
    if (flags & option) {
        keys.push_back(keyLine(KEY_RIGHTALT, true));
    }
    keys.push_back(keyLine(code, true));
    keys.push_back(keyLine(code, false));
    if (flags & option) {
        keys.push_back(keyLine(KEY_RIGHTALT, false));
    }
    if (flags & shift) {
        keys.push_back(keyLine(KEY_LEFTSHIFT, false));
    }
    return keys;
}

// Joins strokes, so that an expected text reads as a sum of its keys.
Sent operator+(Sent a, const Sent& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class TextTypingTest : public InputFixture {
  protected:
    // An application that gets key strokes; tests that want Unicode text instead change the
    // answer.
    void SetUp() override { frontmost->answer = "com.philandro.anydesk"; }

    Sent typed(std::string value) {
        // Drops lines from keys pressed earlier in the test, so the result holds this text alone.
        sink->take();
        text(std::move(value));
        return sink->take();
    }
};

TEST_F(TextTypingTest, LettersTypeTheirKeysWithShiftAround) {
    EXPECT_EQ(typed("A"), stroke(KEY_A, shift));
    EXPECT_EQ(typed("a"), stroke(KEY_A));
    EXPECT_EQ(typed("Hi!"), stroke(KEY_H, shift) + stroke(KEY_I) + stroke(KEY_1, shift));
}

// A carriage return with its line feed counts as one break, so "\r\n" must not press Return twice.
TEST_F(TextTypingTest, LineBreaksTypeOneReturnAndTabsATab) {
    for (const char* lineBreak : {"\n", "\r", "\r\n"}) {
        EXPECT_EQ(typed(lineBreak), stroke(KEY_ENTER)) << int(lineBreak[0]);
    }
    EXPECT_EQ(typed("a\r\n\tb"), stroke(KEY_A) + stroke(KEY_ENTER) + stroke(KEY_TAB) + stroke(KEY_B));
}

// An accented letter is two strokes, the dead key and then the base letter, and Shift belongs to
// the second only. The dead acute is Option+E in one layout and the bare apostrophe key in the
// other.
TEST_F(TextTypingTest, AccentsGoThroughTheDeadKeyOfEachLayout) {
    EXPECT_EQ(typed("é"), stroke(KEY_E, option) + stroke(KEY_E));
    EXPECT_EQ(typed("É"), stroke(KEY_E, option) + stroke(KEY_E, shift));
    layouts->current = FixtureKeyboardLayouts::brazil;
    EXPECT_EQ(typed("é"), stroke(KEY_APOSTROPHE) + stroke(KEY_E));
    layouts->current = FixtureKeyboardLayouts::us;
    EXPECT_EQ(typed("á"), stroke(KEY_E, option) + stroke(KEY_A));
}

TEST_F(TextTypingTest, TheTableIsBuiltOncePerLayout) {
    auto us = TextKeyboardLayout::make(*layouts->currentKeyboardLayout(), "English (US)");
    ASSERT_TRUE(us);
    EXPECT_EQ(us->keys.at(u"a"), (std::vector<Stroke>{{KEY_A, 0}}));
    // An accent by itself is its dead key followed by Space.
    EXPECT_EQ(us->keys.at(u"´"), (std::vector<Stroke>{{KEY_E, option}, {KEY_SPACE, 0}}));
    // Return and Tab are typed without the table, so it has no entries for them.
    EXPECT_FALSE(us->keys.contains(u"\r"));
    EXPECT_FALSE(us->keys.contains(u"\t"));
    EXPECT_FALSE(us->keys.contains(u"´´"));
    // Counted from here because the test itself has already asked for the layout above.
    int before = layouts->layoutReads;
    typed("a");
    typed("b");
    EXPECT_EQ(layouts->layoutReads, before + 1);
    layouts->current = FixtureKeyboardLayouts::brazil;
    typed("a");
    layouts->current = FixtureKeyboardLayouts::us;
    typed("a");
    // Going back to the first layout reads it again: one read for it, one for the other, one for
    // the return. Only the latest table is kept.
    EXPECT_EQ(layouts->layoutReads, before + 3);
}

TEST_F(TextTypingTest, CharactersOutsideTheLayoutGoAsText) {
    // The e has a key of its own, but with the combining accent after it the two form one
    // character and go together as text.
    EXPECT_EQ(typed("a😀e\u0301"), stroke(KEY_A) + Sent({"text 1F600", "text 65 301"}));
}

TEST_F(TextTypingTest, HeldChordModifiersOrAnotherApplicationTypeUnicode) {
    key(225, 1, true);
    // Strokes would mix with the Shift that is already down, so even the plain letter goes as
    // text.
    EXPECT_EQ(typed("aé"), (Sent{"text 61", "text E9"}));
    key(225, 0, false);
    // Caps Lock is not a chord modifier, so holding it leaves strokes in use.
    key(57, 16, true);
    EXPECT_EQ(typed("a"), stroke(KEY_A));
    key(57, 0, false);
    frontmost->answer = "org.example.editor";
    // A line break goes as text too here: "text A" is U+000A, not the letter.
    EXPECT_EQ(typed("é\n"), (Sent{"text E9", "text A"}));
    EXPECT_EQ(layouts->layoutReads, 1);
}

// A layout without data and no layout at all both fall back to text, and neither sticks: strokes
// return with the next usable layout.
TEST_F(TextTypingTest, WithoutALayoutEverythingGoesAsUnicode) {
    layouts->current = "Layout without data";
    EXPECT_EQ(typed("a\n"), (Sent{"text 61", "text A"}));
    layouts->current.reset();
    EXPECT_EQ(typed("b"), (Sent{"text 62"}));
    layouts->current = FixtureKeyboardLayouts::us;
    EXPECT_EQ(typed("b"), stroke(KEY_B));
}

// The limit counts UTF-16 units, not bytes or characters, and a text over it is dropped whole
// rather than cut. 2048 letters give 4096 lines, a press and a release each; 1024 emoji fill the
// limit exactly, and one more letter breaks it.
TEST_F(TextTypingTest, TextsLongerThan2048UnitsAreDropped) {
    EXPECT_EQ(typed(std::string(2048, 'a')).size(), 2048u * 2);
    EXPECT_TRUE(typed(std::string(2049, 'a')).empty());
    // Each emoji is two UTF-16 units.
    std::string emoji;
    for (int i = 0; i < 1024; ++i) {
        emoji += "😀";
    }
    EXPECT_EQ(typed(emoji).size(), 1024u);
    EXPECT_TRUE(typed("a" + emoji).empty());
}

// Two separate characters or an invisible one give nothing, while a letter with its combining mark
// counts as one. A lone surrogate turns into U+FFFD. Ten units are cut to eight: the x and seven
// marks. Code 5 has no entry at all.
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
        // Starts at zero for each case, so that no dead key carries over from the one before.
        std::uint32_t state = 0;
        EXPECT_EQ(TextKeyboardLayout::translate({code, 0}, layout, state), expected) << code;
    }
}

}  // namespace
}  // namespace halvex::test
