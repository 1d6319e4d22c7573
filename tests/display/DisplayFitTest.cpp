/*
 * Checks how a display mode is picked for a wanted aspect ratio and how that switch is later
 * undone, against an in-memory set of modes instead of a real screen. The static choice and
 * comparison functions are tested on plain lists. The fixture tests run one stateful fitter
 * through sequences of apply and restore, changing the fake display between calls as a user or the
 * system would. What matters there is which mode the fitter remembers as the user's own, and when
 * it forgets it.
 */
#include <gtest/gtest.h>

#include "app/display/DisplayFit.h"
#include "fakes/FakeDisplayModes.h"

namespace halvex::test {
namespace {

// An arbitrary key; the fitter and the fake have to use the same one to meet on the same display.
constexpr std::uint32_t display = 5;

class DisplayFitTest : public ::testing::Test {
  protected:
    // The body runs after the members are built, so `fit` is constructed while the fake still has
    // no display. The display starts in its 1920 × 1080 baseline.
    DisplayFitTest() {
        modes->displays[display] = {{baseline, desktopMode(2, 1600, 1200), desktopMode(3, 2048, 1536),
                                     desktopMode(4, 1024, 768), small, fourThree, desktopMode(8, 1728, 1080)},
                                    baseline};
    }

    // A reference to the live entry, so a test that assigns to it changes what `fit` sees on its
    // next call.
    FakeDisplayModes::Display& shown() { return modes->displays[display]; }

    const DisplayMode baseline = desktopMode(1, 1920, 1080);
    const DisplayMode fourThree = desktopMode(6, 1440, 1080);
    const DisplayMode small = desktopMode(7, 640, 480);
    // Declared before `fit`, which takes it in its initializer; members are built in this order.
    std::shared_ptr<FakeDisplayModes> modes = std::make_shared<FakeDisplayModes>();
    DisplayFit fit{display, modes};
};

// 1600 × 1200 and 2048 × 1536 have the right shape but are taller than the baseline's 1080 lines.
// Of the two left, 1440 × 1080 is larger than 1024 × 768, so mode 6 wins.
TEST(DisplayFitBestMode, ChoosesTheLargestFittingModeWithinTheBaseline) {
    auto baseline = desktopMode(1, 1920, 1080);
    std::vector<DisplayMode> list{desktopMode(2, 1600, 1200), desktopMode(3, 2048, 1536),
                                  desktopMode(4, 1024, 768), desktopMode(6, 1440, 1080)};
    auto best = DisplayFit::bestMode(list, 1.333, baseline);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->modeID, 6u);
}

// Each list isolates one rule of the choice. The baseline runs at 60 Hz, so of two equal sizes the
// 60 Hz one beats the 120 Hz one, while a larger area at 30 Hz still beats a smaller one at 60 Hz.
TEST(DisplayFitBestMode, TieBreaks) {
    auto baseline = desktopMode(1, 1920, 1080, 60);
    struct Case {
        const char* name;
        std::vector<DisplayMode> list;
        std::optional<std::uint32_t> chosen;
    };
    std::vector<DisplayMode> unusable{desktopMode(2, 1440, 1080)};
    unusable[0].usableForDesktop = false;
    std::vector<Case> cases{
        {"refresh nearest the baseline",
         {desktopMode(2, 1440, 1080, 120), desktopMode(3, 1440, 1080, 60)},
         3},
        {"more pixels", {desktopMode(2, 1440, 1080, 60, 1), desktopMode(3, 1440, 1080, 60, 2)}, 3},
        {"the first of equals", {desktopMode(2, 1440, 1080), desktopMode(3, 1440, 1080)}, 2},
        {"area before refresh", {desktopMode(2, 1024, 768, 60), desktopMode(3, 1440, 1080, 30)}, 3},
        {"nothing below 800 × 600", {desktopMode(2, 640, 480), desktopMode(3, 799, 599.25)}, std::nullopt},
        {"800 × 600 itself", {desktopMode(2, 800, 600)}, 2},
        {"not usable for the desktop", unusable, std::nullopt},
        {"an empty list", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto best = DisplayFit::bestMode(c.list, 1.333, baseline);
        // Compares optionals, so a case that expects no mode fails with a readable value and no
        // empty result is dereferenced.
        EXPECT_EQ(best ? std::optional(best->modeID) : std::nullopt, c.chosen);
    }
}

// Each copy differs from the original in exactly one attribute, so a comparison that skipped one
// of the six would fail on that copy alone.
TEST(DisplayFitSameMode, EveryAttributeCounts) {
    auto mode = desktopMode(1, 1920, 1080);
    EXPECT_TRUE(DisplayFit::sameMode(mode, mode));
    std::vector<DisplayMode> others(6, mode);
    others[0].modeID = 2;
    others[1].width = 1921;
    others[2].height = 1081;
    others[3].pixelWidth = 3840;
    others[4].pixelHeight = 2160;
    others[5].refreshRate = 59.94;
    for (const auto& other : others) {
        EXPECT_FALSE(DisplayFit::sameMode(mode, other));
    }
}

// 2732 / 2048 is about 1.33398, close enough to 1.334 to count as fitting. The result is true
// although nothing was switched, and this mode need not be in the display's list.
TEST_F(DisplayFitTest, AlreadyFittingDisplayIsNotSwitched) {
    shown().current = desktopMode(9, 2732, 2048);
    EXPECT_EQ(fit.apply(1.334), true);
    EXPECT_EQ(modes->switches, 0);
}

TEST_F(DisplayFitTest, SwitchesAndRestoresTheUsersMode) {
    EXPECT_EQ(fit.apply(1.333), true);
    EXPECT_EQ(shown().current->modeID, fourThree.modeID);
    // A second aspect switches again from the user's own mode, not from the switched one.
    EXPECT_EQ(fit.apply(1.778), true);
    // 1920 × 1080 is the listed mode that fits 1.778. Measured against the switched 1440 × 1080 it
    // would be too wide, so reaching it shows that the limit is still the user's mode.
    EXPECT_EQ(shown().current->modeID, baseline.modeID);
    EXPECT_EQ(fit.apply(1.333), true);
    EXPECT_EQ(shown().current->modeID, fourThree.modeID);
    fit.restore();
    EXPECT_EQ(shown().current->modeID, baseline.modeID);
    // A second restore has no switch left to undo and must change nothing.
    fit.restore();
    EXPECT_EQ(shown().current->modeID, baseline.modeID);
}

TEST_F(DisplayFitTest, NoAspectRestores) {
    EXPECT_EQ(fit.apply(1.333), true);
    // Without an aspect there is nothing to fit, so the result is empty rather than true or false,
    // and the earlier switch is undone.
    EXPECT_EQ(fit.apply(std::nullopt), std::nullopt);
    EXPECT_EQ(shown().current->modeID, baseline.modeID);
}

TEST_F(DisplayFitTest, ModeChangedByTheUserIsLeftInPlace) {
    EXPECT_EQ(fit.apply(1.333), true);
    // Stands for the user picking another mode while the switch is in force. Restoring would now
    // override that choice, so the fitter has to notice that the current mode is no longer the one
    // it set.
    shown().current = desktopMode(4, 1024, 768);
    fit.restore();
    EXPECT_EQ(shown().current->modeID, 4u);

    // The same when the change is found by a later apply: the switch is forgotten, the new mode is the
    // baseline.
    shown().current = baseline;
    EXPECT_EQ(fit.apply(1.333), true);
    shown().current = desktopMode(8, 1728, 1080);
    EXPECT_EQ(fit.apply(1.333), true);
    EXPECT_EQ(shown().current->modeID, fourThree.modeID);
    fit.restore();
    EXPECT_EQ(shown().current->modeID, 8u);
}

// One fitter goes through all the cases, so each also relies on the one before having left no
// switch behind.
TEST_F(DisplayFitTest, UnfittableDisplaysUndoASwitchInForce) {
    struct Case {
        const char* name;
        std::function<void(FakeDisplayModes::Display&)> change;
    };
    std::vector<Case> cases{
        {"rotated by 90 degrees", [](auto& d) { d.rotation = 90; }},
        {"rotated by 270 degrees", [](auto& d) { d.rotation = 270; }},
        {"mirrored", [](auto& d) { d.mirrored = true; }},
        {"offline", [](auto& d) { d.online = false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fields not given return to their defaults, which clears the rotation, mirroring or
        // offline state of the previous case.
        shown() = {shown().modes, baseline};
        EXPECT_EQ(fit.apply(1.333), true);
        c.change(shown());
        EXPECT_EQ(fit.apply(1.333), false);
        EXPECT_EQ(shown().current->modeID, baseline.modeID);
        // The first failed apply has already put the baseline back. Another must not switch again,
        // or a display that stays unfittable would be set anew on every call.
        int before = modes->switches;
        EXPECT_EQ(fit.apply(1.333), false);
        EXPECT_EQ(modes->switches, before);
    }
    shown() = {shown().modes, baseline, false, true, 180};
    EXPECT_EQ(fit.apply(1.333), true) << "upside down is still landscape";
}

TEST_F(DisplayFitTest, NothingToSwitchToReturnsFalse) {
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    std::vector<Case> cases{
        {"only small modes",
         [&] {
             // The 640 × 480 mode has the right shape but lies below the 800 × 600 minimum, and
             // the baseline has the wrong shape.
             shown().modes = {small, baseline};
         }},
        {"no mode list", [&] { shown().modes = {}; }},
        {"no current mode", [&] { shown().current.reset(); }},
        {"switch refused", [&] { modes->refuseSwitch = true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shown() = {{baseline, fourThree, small}, baseline};
        modes->refuseSwitch = false;
        c.change();
        EXPECT_EQ(fit.apply(1.333), false);
        // The count stays zero over all the cases, including the refused one, so it counts only
        // switches that took effect.
        EXPECT_EQ(modes->switches, 0);
    }
}

TEST_F(DisplayFitTest, FailedSecondSwitchKeepsTheFirst) {
    EXPECT_EQ(fit.apply(1.333), true);
    modes->refuseSwitch = true;
    // 1728 × 1080 is exactly 1.6, so a candidate exists and only the refusal makes this fail. The
    // first switch must stay remembered, or the restore below could not find the way back to the
    // baseline.
    EXPECT_EQ(fit.apply(1.6), false);
    EXPECT_EQ(shown().current->modeID, fourThree.modeID);
    modes->refuseSwitch = false;
    fit.restore();
    EXPECT_EQ(shown().current->modeID, baseline.modeID);
}

}  // namespace
}  // namespace halvex::test
