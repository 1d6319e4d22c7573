#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/platform/linux/DesktopBackend.h"
#include "app/platform/linux/wayland/RemoteDesktopVirtualInput.h"

namespace halvex {
namespace {

TEST(WaylandChoiceTest, GnomeOnlyOnAWaylandSessionWhoseCompositorOffersItsRemoteDesktop) {
    struct Case {
        DesktopFacts facts;
        DesktopKind kind;
    };
    const std::vector<Case> cases{
        {{"wayland", true, true, true}, DesktopKind::gnome},
        {{"", true, false, true}, DesktopKind::gnome},
        // An X session keeps X even where a nested Wayland compositor is reachable.
        {{"x11", true, true, true}, DesktopKind::x11},
        {{"wayland", true, true, false}, DesktopKind::x11},
        {{"wayland", false, true, true}, DesktopKind::x11},
        {{"tty", false, true, false}, DesktopKind::x11},
    };
    for (const auto& [facts, kind] : cases) {
        EXPECT_EQ(chooseDesktop(facts), kind) << facts.sessionType << " wayland " << facts.waylandDisplay
                                              << " mutter " << facts.mutterRemoteDesktop;
    }
}

TEST(WaylandChoiceTest, WlrootsWhereGnomesInterfacesAreMissingOnAWaylandSession) {
    struct Case {
        DesktopFacts facts;
        DesktopKind kind;
    };
    const std::vector<Case> cases{
        {{"wayland", true, false, false, true}, DesktopKind::wlroots},
        {{"", true, false, false, true}, DesktopKind::wlroots},
        {{"wayland", true, false, true, true}, DesktopKind::gnome},
        {{"x11", true, true, false, true}, DesktopKind::x11},
        {{"wayland", false, true, false, true}, DesktopKind::x11},
    };
    for (const auto& [facts, kind] : cases) {
        EXPECT_EQ(chooseDesktop(facts), kind) << facts.sessionType << " wayland " << facts.waylandDisplay
                                              << " mutter " << facts.mutterRemoteDesktop;
    }
}

TEST(WaylandChoiceTest, ADesktopIsReachableOnceTheCompositorOrXServerItNamesAnswers) {
    struct Case {
        DesktopFacts facts;
        bool reachable;
    };
    // Facts: session type, WAYLAND_DISPLAY, DISPLAY, GNOME, wlroots, portal, an X server answering.
    const std::vector<Case> cases{
        // A Wayland session whose compositor has not come up yet (or died), with and without Xwayland.
        {{"wayland", true, false, false, false, false}, false},
        {{"wayland", true, true, false, false, false, false}, false},
        {{"wayland", true, true, false, false, false, true}, true},
        {{"wayland", true, false, true}, true},
        {{"wayland", true, false, false, true}, true},
        {{"wayland", true, false, false, false, true}, true},
        // An X session while its server runs, and once it was killed or before it starts.
        {{"x11", false, true, false, false, false, true}, true},
        {{"x11", false, true}, false},
        {{"", false, true}, false},
        // Nothing named: there is nothing to wait for, which the missing DISPLAY tells.
        {{"tty", false, false}, true},
    };
    for (const auto& [facts, reachable] : cases) {
        EXPECT_EQ(desktopReachable(facts), reachable)
            << facts.sessionType << " wayland " << facts.waylandDisplay << " x11 " << facts.x11Display
            << " server " << facts.x11Server;
    }
}

std::shared_ptr<xkb_keymap> keymapOf(const char* layout) {
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                       &xkb_context_unref);
    xkb_rule_names names{"evdev", "pc105", layout, "", ""};
    return {xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS), &xkb_keymap_unref};
}

TEST(WaylandChoiceTest, CharactersAreTypedByTheirKeyOrByDeadKeyAndLetter) {
    auto brazil = keymapOf("br");
    auto us = keymapOf("us");
    ASSERT_TRUE(brazil && us);
    using Keysyms = std::vector<xkb_keysym_t>;
    EXPECT_EQ(keysymsTyping(U'ç', brazil.get(), 0), Keysyms{XKB_KEY_ccedilla});
    EXPECT_EQ(keysymsTyping(U'ã', brazil.get(), 0), (Keysyms{XKB_KEY_dead_tilde, XKB_KEY_a}));
    EXPECT_EQ(keysymsTyping(U'É', brazil.get(), 0), (Keysyms{XKB_KEY_dead_acute, XKB_KEY_E}));
    EXPECT_EQ(keysymsTyping(U'A', us.get(), 0), Keysyms{XKB_KEY_A});
    // Nothing on the layout types these: no key, no dead key, or no keysym at all.
    EXPECT_TRUE(keysymsTyping(U'ç', us.get(), 0).empty());
    EXPECT_TRUE(keysymsTyping(U'ã', us.get(), 0).empty());
    EXPECT_TRUE(keysymsTyping(U'ǖ', brazil.get(), 0).empty());
    EXPECT_TRUE(keysymsTyping(U'😀', brazil.get(), 0).empty());
    EXPECT_TRUE(keysymsTyping(U'a', nullptr, 0).empty());
}

}  // namespace
}  // namespace halvex
