/*
 * Checks how RemoteInput turns control messages into calls on the virtual input, line by line and
 * in order. Each test sends messages through the fixture's helpers and compares what the sink
 * recorded; take() also empties the record, so every comparison covers only what came since the
 * one before. The tests lean on the state RemoteInput keeps between messages: the last pointer
 * position and the keys and buttons held down.
 */
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "input/InputFixture.h"

namespace halvex::test {
namespace {

using Phase = PointerPhase;
using Sent = std::vector<std::string>;

class RemoteInputTest : public InputFixture {};

// Positions scale by the size less one and stay fractional: 1440 + 1919 * 0.5 = 2399.5. Values
// outside 0 to 1 are clamped first, so 1.7 lands on the last column, 3359.
TEST_F(RemoteInputTest, MapsNormalisedPositionsOntoTheDisplayClamped) {
    struct Case {
        double x, y;
        const char* expected;
    };
    for (auto [x, y, expected] : {Case{0.5, 0.5, "move 2399.5,539.5"}, Case{1.7, 0, "move 3359,0"},
                                  Case{-0.2, 1, "move 1440,1079"}, Case{0, 2, "move 1440,1079"}}) {
        pointer(x, y, Phase::move);
        EXPECT_EQ(sink->take(), Sent{expected}) << x << ", " << y;
    }
}

// One bad coordinate drops the whole message, including the button press that came with it.
TEST_F(RemoteInputTest, IgnoresNonFiniteCoordinates) {
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        pointer(bad, 0.5, Phase::down);
        pointer(0.5, -bad, Phase::move);
    }
    EXPECT_TRUE(sink->sent.empty());
}

// A move is sent only when the point changes: the double press at the same point follows the
// release directly, while the last release travels to the corner first. Button 272 is the left
// one.
TEST_F(RemoteInputTest, APressAtANewPointTakesThePointerThereFirst) {
    pointer(0, 0, Phase::down);
    pointer(0.5, 0.5, Phase::drag);
    pointer(0.5, 0.5, Phase::up);
    pointer(0.5, 0.5, Phase::doubleDown);
    pointer(1, 1, Phase::up);
    EXPECT_EQ(sink->take(), (Sent{"move 1440,0", "button 272 down", "move 2399.5,539.5", "button 272 up",
                                  "button 272 down", "move 3359,1079", "button 272 up"}));
}

// A plain move while a button is held means that its release never came. The button goes up before
// the pointer leaves, or the desktop would see a drag.
TEST_F(RemoteInputTest, MoveOrSecondDownFirstLiftsTheHeldButtonAtTheLastPoint) {
    pointer(0, 0, Phase::down);
    pointer(1, 1, Phase::move);
    pointer(0, 0, Phase::down);
    pointer(1, 1, Phase::down);
    EXPECT_EQ(sink->take(),
              (Sent{"move 1440,0", "button 272 down", "button 272 up", "move 3359,1079", "move 1440,0",
                    "button 272 down", "button 272 up", "move 3359,1079", "button 272 down"}));
}

// Without a press before them these phases do not even move the pointer.
TEST_F(RemoteInputTest, DragAndUpWithoutDownSendNothing) {
    for (auto phase : {Phase::drag, Phase::up, Phase::secondaryDrag, Phase::secondaryUp}) {
        pointer(0.3, 0.3, phase);
    }
    EXPECT_TRUE(sink->sent.empty());
}

// Goes through the same steps with button 273; a second press at an unchanged point lifts and
// presses again without a move.
TEST_F(RemoteInputTest, TheSecondaryButtonIsTheRightOne) {
    pointer(0.2, 0.2, Phase::secondaryDown);
    pointer(0.3, 0.2, Phase::secondaryDrag);
    pointer(0.3, 0.2, Phase::secondaryDown);
    pointer(0.3, 0.2, Phase::secondaryUp);
    EXPECT_EQ(sink->take(), (Sent{"move 1823.8,215.8", "button 273 down", "move 2015.7,215.8",
                                  "button 273 up", "button 273 down", "button 273 up"}));
}

// Both axes change sign, and each is limited to 300 either way: 1000 becomes -300.
TEST_F(RemoteInputTest, ScrollIsClampedAndTurnedToTheDesktopsDirections) {
    handle(Control::Scroll{10, 20});
    handle(Control::Scroll{1000, -1000});
    EXPECT_EQ(sink->take(), (Sent{"axis -10,-20", "axis -300,300"}));
}

// A modifier already held is not pressed again, whether or not the message is marked as a repeat.
TEST_F(RemoteInputTest, ModifiersAreKeysThatNeverRepeat) {
    key(225, 1, true);
    key(225, 1, true);
    key(225, 1, true, true);
    key(225, 0, false);
    EXPECT_EQ(sink->take(), (Sent{"key 42 down", "key 42 up"}));
}

// Unlike modifiers, a held letter sends another press each time. The repeat mark does not matter
// even after a release.
TEST_F(RemoteInputTest, RepeatedLetterPressesArePressesAgain) {
    key(4, 0, true);
    key(4, 0, true);
    key(4, 0, false);
    key(4, 0, true, true);
    EXPECT_EQ(sink->take(), (Sent{"key 30 down", "key 30 down", "key 30 up", "key 30 down"}));
}

// Mostly the neighbours of usages that have a key: 70 to 72 lie between F12 and Insert, 223 and
// 232 on either side of the modifiers.
TEST_F(RemoteInputTest, UnknownUsagesAreIgnored) {
    for (std::uint16_t usage : {0, 3, 70, 71, 72, 100, 223, 232, 1000}) {
        key(usage, 0, true);
    }
    EXPECT_TRUE(sink->sent.empty());
}

TEST_F(RemoteInputTest, KeyTableGoesToTheKeysInTheSamePlace) {
    // The table must stay in ascending order when keys are added.
    EXPECT_TRUE(std::ranges::is_sorted(RemoteInput::evdevKeys));
    struct Case {
        std::uint16_t usage, code;
    };
    for (auto [usage, code] :
         {Case{4, KEY_A}, Case{29, KEY_Z}, Case{39, KEY_0}, Case{40, KEY_ENTER}, Case{49, KEY_BACKSLASH},
          Case{50, KEY_102ND}, Case{57, KEY_CAPSLOCK}, Case{69, KEY_F12}, Case{73, KEY_INSERT},
          Case{83, KEY_NUMLOCK}, Case{99, KEY_KPDOT}, Case{227, KEY_LEFTMETA}, Case{230, KEY_RIGHTALT},
          Case{231, KEY_RIGHTMETA}}) {
        key(usage, 0, true);
        EXPECT_EQ(sink->take(), Sent{"key " + std::to_string(code) + " down"}) << usage;
    }
}

// Keys go up before buttons. The right press left the left button held, so both are lifted. The
// second release, this time as a message, finds nothing left to lift.
TEST_F(RemoteInputTest, ReleaseLiftsHeldKeysAndButtons) {
    key(227, 8, true);
    pointer(0.5, 0.5, Phase::down);
    pointer(0.5, 0.5, Phase::secondaryDown);
    sink->take();
    input.release();
    EXPECT_EQ(sink->take(), (Sent{"key 125 up", "button 272 up", "button 273 up"}));
    handle(Control::ReleaseInput{});
    EXPECT_TRUE(sink->sent.empty());
}

// Keys and buttons released in the normal way are forgotten, and a pointer move alone leaves
// nothing to lift.
TEST_F(RemoteInputTest, ReleaseWithNothingPressedSendsNothing) {
    input.release();
    pointer(0.5, 0.5, Phase::move);
    key(4, 0, true);
    key(4, 0, false);
    sink->take();
    input.release();
    EXPECT_TRUE(sink->sent.empty());
}

TEST_F(RemoteInputTest, IgnoresMessagesThatAreNotInput) {
    handle(Control::Clipboard{"x"});
    handle(Control::Viewport{10, 10});
    EXPECT_TRUE(sink->sent.empty());
}

}  // namespace
}  // namespace halvex::test
