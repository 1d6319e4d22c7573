#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "input/InputFixture.h"

namespace halvex::test {
namespace {

using Type = InputEvent::Type;
using Phase = PointerPhase;

class RemoteInputTest : public InputFixture {};

TEST_F(RemoteInputTest, MapsNormalisedPositionsOntoTheDisplayClamped) {
    struct Case {
        double x, y;
        Point expected;
    };
    for (auto [x, y, expected] : {Case{0.5, 0.5, {2399.5, 539.5}}, Case{1.7, 0, {3359, 0}},
                                  Case{-0.2, 1, {1440, 1079}}, Case{0, 2, {1440, 1079}}}) {
        sink->events.clear();
        pointer(x, y, Phase::move);
        ASSERT_EQ(sink->events.size(), 1u);
        EXPECT_EQ(sink->events[0].type, Type::mouseMoved);
        EXPECT_EQ(sink->events[0].location, expected) << x << ", " << y;
    }
}

TEST_F(RemoteInputTest, IgnoresNonFiniteCoordinates) {
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        pointer(bad, 0.5, Phase::down);
        pointer(0.5, -bad, Phase::move);
    }
    EXPECT_TRUE(sink->events.empty());
}

TEST_F(RemoteInputTest, DownDragUpShareOneEventNumberAndClickStateOne) {
    pointer(0, 0, Phase::down);
    pointer(0.5, 0.5, Phase::drag);
    pointer(0.5, 0.5, Phase::up);
    ASSERT_EQ(sink->events.size(), 3u);
    const auto& down = sink->events[0];
    const auto& drag = sink->events[1];
    const auto& up = sink->events[2];
    EXPECT_EQ(down.type, Type::leftMouseDown);
    EXPECT_EQ(drag.type, Type::leftMouseDragged);
    EXPECT_EQ(up.type, Type::leftMouseUp);
    for (auto& event : sink->events) {
        EXPECT_EQ(event.clickState, 1);
        EXPECT_EQ(event.mouseEventNumber, 1);
        EXPECT_EQ(event.button, InputEvent::Button::left);
    }
    // 959.5 and 539.5 rounded half away from zero.
    EXPECT_EQ(drag.deltaX, 960);
    EXPECT_EQ(drag.deltaY, 540);
    EXPECT_EQ(up.location, (Point{2399.5, 539.5}));
}

TEST_F(RemoteInputTest, DoubleDownCarriesClickStateTwoAndANewNumber) {
    pointer(0.1, 0.1, Phase::down);
    pointer(0.1, 0.1, Phase::up);
    pointer(0.1, 0.1, Phase::doubleDown);
    pointer(0.1, 0.1, Phase::up);
    ASSERT_EQ(sink->events.size(), 4u);
    EXPECT_EQ(sink->events[2].type, Type::leftMouseDown);
    EXPECT_EQ(sink->events[2].clickState, 2);
    EXPECT_EQ(sink->events[2].mouseEventNumber, 2);
    EXPECT_EQ(sink->events[3].clickState, 2);
    EXPECT_EQ(sink->events[3].mouseEventNumber, 2);
}

TEST_F(RemoteInputTest, MoveOrSecondDownFirstLiftsTheHeldButtonAtTheLastPoint) {
    pointer(0, 0, Phase::down);
    pointer(1, 1, Phase::move);
    pointer(0, 0, Phase::down);
    pointer(1, 1, Phase::down);
    std::vector<std::pair<Type, Point>> posted;
    for (auto& event : sink->events) {
        posted.emplace_back(event.type, *event.location);
    }
    Point a{1440, 0}, b{3359, 1079};
    EXPECT_EQ(posted, (std::vector<std::pair<Type, Point>>{{Type::leftMouseDown, a},
                                                           {Type::leftMouseUp, a},
                                                           {Type::mouseMoved, b},
                                                           {Type::leftMouseDown, a},
                                                           {Type::leftMouseUp, a},
                                                           {Type::leftMouseDown, b}}));
    EXPECT_EQ(sink->events[2].deltaX, 1919);
}

TEST_F(RemoteInputTest, DragAndUpWithoutDownPostNothing) {
    for (auto phase : {Phase::drag, Phase::up, Phase::secondaryDrag, Phase::secondaryUp}) {
        pointer(0.3, 0.3, phase);
    }
    EXPECT_TRUE(sink->events.empty());
}

TEST_F(RemoteInputTest, SecondaryButtonSharesTheEventCounter) {
    pointer(0.2, 0.2, Phase::down);
    pointer(0.2, 0.2, Phase::up);
    pointer(0.2, 0.2, Phase::secondaryDown);
    pointer(0.3, 0.2, Phase::secondaryDrag);
    pointer(0.3, 0.2, Phase::secondaryUp);
    ASSERT_EQ(sink->events.size(), 5u);
    std::vector<Type> types;
    for (std::size_t i = 2; i < 5; ++i) {
        types.push_back(sink->events[i].type);
        EXPECT_EQ(sink->events[i].mouseEventNumber, 2);
        EXPECT_EQ(sink->events[i].clickState, 1);
        EXPECT_EQ(sink->events[i].button, InputEvent::Button::right);
    }
    EXPECT_EQ(types, (std::vector{Type::rightMouseDown, Type::rightMouseDragged, Type::rightMouseUp}));
}

TEST_F(RemoteInputTest, FirstMoveMeasuresFromTheCursorOrItself) {
    sink->cursor = Point{1440, 100};
    pointer(0.5, 0.5, Phase::move);
    EXPECT_EQ(sink->events.back().deltaX, 960);
    EXPECT_EQ(sink->events.back().deltaY, 440);

    RemoteInput fresh{Rect{0, 0, 100, 100}, InputServices{sink, layouts, frontmost}};
    sink->cursor.reset();
    fresh.handle(Control{Control::Pointer{0.5, 0.5, Phase::move}});
    EXPECT_EQ(sink->events.back().deltaX, 0);
    EXPECT_EQ(sink->events.back().deltaY, 0);
}

TEST_F(RemoteInputTest, PressesAtANewPointMoveFirstOnlyForAnyDesk) {
    frontmost->identifier = "com.philandro.anydesk";
    pointer(0.5, 0.5, Phase::down);
    pointer(0.5, 0.5, Phase::up);
    pointer(0.5, 0.5, Phase::secondaryDown);
    pointer(0, 0, Phase::secondaryDown);
    frontmost->identifier = "org.example.editor";
    pointer(1, 1, Phase::down);
    std::vector<Type> types;
    for (auto& event : sink->events) {
        types.push_back(event.type);
    }
    EXPECT_EQ(types,
              (std::vector{Type::mouseMoved, Type::leftMouseDown, Type::leftMouseUp, Type::rightMouseDown,
                           Type::rightMouseUp, Type::mouseMoved, Type::rightMouseDown, Type::leftMouseDown}));
}

TEST_F(RemoteInputTest, ScrollIsClampedAndPostedAtTheLastPoint) {
    handle(Control::Scroll{10, 20});
    ASSERT_EQ(sink->events.size(), 1u);
    EXPECT_FALSE(sink->events[0].location);
    pointer(0.5, 0.5, Phase::move);
    handle(Control::Scroll{1000, -1000});
    auto& scroll = sink->events.back();
    EXPECT_EQ(scroll.type, Type::scrollWheel);
    EXPECT_EQ(scroll.wheel1, -300);
    EXPECT_EQ(scroll.wheel2, 300);
    EXPECT_EQ(scroll.location, (Point{2399.5, 539.5}));
}

TEST_F(RemoteInputTest, ModifierKeysAreFlagsChangedAndNeverRepeat) {
    key(225, 1, true);
    key(225, 1, true);
    key(225, 1, true, true);
    key(225, 0, false);
    ASSERT_EQ(sink->events.size(), 2u);
    EXPECT_EQ(sink->events[0].type, Type::flagsChanged);
    EXPECT_EQ(sink->events[0].keyCode, 56);
    EXPECT_TRUE(sink->events[0].keyDown);
    EXPECT_EQ(sink->events[0].flags, InputEvent::shift);
    EXPECT_EQ(sink->events[1].type, Type::flagsChanged);
    EXPECT_FALSE(sink->events[1].keyDown);
    EXPECT_EQ(sink->events[1].flags, 0u);
}

TEST_F(RemoteInputTest, RepeatedLetterPressesCarryAutorepeat) {
    key(4, 0, true);
    key(4, 0, true);
    key(4, 0, false);
    key(4, 0, true, true);
    std::vector<std::int64_t> repeats;
    for (auto& event : sink->events) {
        EXPECT_EQ(event.keyCode, 0);
        repeats.push_back(event.autorepeat);
    }
    EXPECT_EQ(repeats, (std::vector<std::int64_t>{0, 1, 0, 1}));
    EXPECT_EQ(sink->events[0].type, Type::keyDown);
    EXPECT_EQ(sink->events[2].type, Type::keyUp);
}

TEST_F(RemoteInputTest, EveryModifierBitMapsToItsFlag) {
    key(4, 0xFF, true);
    EXPECT_EQ(sink->events[0].flags, InputEvent::shift | InputEvent::control | InputEvent::option |
                                         InputEvent::command | InputEvent::capsLock);
}

TEST_F(RemoteInputTest, UnknownUsagesAreIgnoredAndKeepTheFlags) {
    key(227, 8, true);
    for (std::uint16_t usage : {0, 3, 70, 71, 72, 100, 223, 232, 1000}) {
        key(usage, 0, true);
    }
    ASSERT_EQ(sink->events.size(), 1u);
    pointer(0.5, 0.5, Phase::move);
    EXPECT_EQ(sink->events.back().flags, InputEvent::command);
    key(227, 0, false);
    pointer(0.6, 0.5, Phase::move);
    EXPECT_EQ(sink->events.back().flags, 0u);
}

TEST_F(RemoteInputTest, KeyTableCoversTheKeyboard) {
    EXPECT_TRUE(std::ranges::is_sorted(RemoteInput::macKeys));
    struct Case {
        std::uint16_t usage, code;
    };
    for (auto [usage, code] : {Case{4, 0}, Case{29, 6}, Case{39, 29}, Case{40, 36}, Case{57, 57},
                               Case{69, 111}, Case{73, 114}, Case{83, 71}, Case{99, 65}, Case{231, 54}}) {
        sink->events.clear();
        key(usage, 0, true);
        ASSERT_EQ(sink->events.size(), 1u) << usage;
        EXPECT_EQ(sink->events[0].keyCode, code) << usage;
    }
}

TEST_F(RemoteInputTest, ReleaseLiftsHeldKeysAndButtons) {
    key(227, 8, true);
    pointer(0.5, 0.5, Phase::down);
    pointer(0.5, 0.5, Phase::secondaryDown);
    sink->events.clear();
    input.release();
    ASSERT_EQ(sink->events.size(), 3u);
    EXPECT_EQ(sink->events[0].type, Type::flagsChanged);
    EXPECT_EQ(sink->events[0].keyCode, 55);
    EXPECT_FALSE(sink->events[0].keyDown);
    EXPECT_EQ(sink->events[0].flags, 0u);
    EXPECT_EQ(sink->events[1].type, Type::leftMouseUp);
    EXPECT_EQ(sink->events[2].type, Type::rightMouseUp);
    for (auto& event : {sink->events[1], sink->events[2]}) {
        EXPECT_EQ(event.location, (Point{2399.5, 539.5}));
        EXPECT_EQ(event.flags, 0u);
    }
    sink->events.clear();
    handle(Control::ReleaseInput{});
    EXPECT_TRUE(sink->events.empty());
}

TEST_F(RemoteInputTest, ReleaseWithNothingPressedPostsNothing) {
    input.release();
    pointer(0.5, 0.5, Phase::move);
    key(4, 0, true);
    key(4, 0, false);
    sink->events.clear();
    input.release();
    EXPECT_TRUE(sink->events.empty());
}

TEST_F(RemoteInputTest, IgnoresMessagesThatAreNotInput) {
    handle(Control::Clipboard{"x"});
    handle(Control::Viewport{10, 10});
    EXPECT_TRUE(sink->events.empty());
}

}  // namespace
}  // namespace halvex::test
