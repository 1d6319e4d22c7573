#include <gtest/gtest.h>

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdlib>
#include <memory>

#include "app/base/RemoteError.h"
#include "app/input/RemoteInput.h"
#include "app/input/TextKeyboardLayout.h"
#include "app/platform/linux/x11/X11Desktop.h"
#include "input/RecordingWindow.h"
#include "support/ChildProcess.h"
#include "support/WaitUntil.h"
#include "support/XvfbServer.h"

namespace halvex::test {
namespace {

using Received = RecordingWindow::Received;
using test::waitUntil;

// Real injection into a private Xvfb (US keymap) with a window that records what it receives.
class XInjectionTest : public ::testing::Test {
  protected:
    void start(const std::string& wmClass) {
        window = std::make_unique<RecordingWindow>(wmClass);
        services = X11Desktop().input();
        input = std::make_unique<RemoteInput>(Rect{0, 0, 1920, 1080}, services);
    }
    void handle(Control::Message message) { input->handle(Control{std::move(message)}); }
    // What the window received, once `count` events came or the wait ran out.
    std::vector<Received> received(std::size_t count) {
        std::vector<Received> all;
        waitUntil([&] {
            auto more = window->collect();
            all.insert(all.end(), more.begin(), more.end());
            return all.size() >= count;
        });
        return all;
    }
    // The text the window received, once it is `expected` or the wait ran out.
    std::string typed(const std::string& expected) {
        handle(Control::Text{expected});
        std::string all;
        waitUntil([&] {
            all += window->typedText();
            return all.size() >= expected.size();
        });
        return all;
    }

    XvfbServer xvfb;
    std::unique_ptr<RecordingWindow> window;
    InputServices services;
    std::unique_ptr<RemoteInput> input;
};

// Pointer, buttons, scrolling and keys reach the server through the intent cases (IntentCases.cpp).
TEST_F(XInjectionTest, ReleaseLeavesNothingHeldOnTheServer) {
    start("gedit");
    handle(Control::Key{225, 1, true, false});
    handle(Control::Key{4, 1, true, false});
    handle(Control::Pointer{0.5, 0.5, PointerPhase::down});
    handle(Control::Pointer{0.5, 0.5, PointerPhase::secondaryDown});
    EXPECT_TRUE(waitUntil([&] { return window->anythingHeld(); }));
    input->release();
    EXPECT_TRUE(waitUntil([&] { return !window->anythingHeld(); }));
}

TEST_F(XInjectionTest, TextArrivesAsItsCharactersByEitherMethod) {
    for (const char* application : {"gedit", "AnyDesk"}) {
        start(application);
        EXPECT_EQ(typed("Olá, mundo!"), "Olá, mundo!") << application;
        EXPECT_EQ(typed("ação ☃ 😀"), "ação ☃ 😀") << application;
        EXPECT_FALSE(window->anythingHeld());
        input.reset();
        services = {};
    }
}

TEST_F(XInjectionTest, FrontmostApplicationIsTheActiveWindowClass) {
    start("AnyDesk");
    EXPECT_EQ(services.frontmostApplication->identifier(), "com.philandro.anydesk");
    RecordingWindow other("org.example.Editor");
    EXPECT_EQ(services.frontmostApplication->identifier(), "org.example.Editor");
}

TEST_F(XInjectionTest, ALayoutSwitchTypesThroughTheNewLayoutsDeadKey) {
    start("AnyDesk");
    auto us = services.keyboardLayouts->currentKeyboardLayout();
    ASSERT_TRUE(us);
    EXPECT_EQ(us->identifier(), "English (US)");
    ChildProcess setxkbmap({"setxkbmap", "-display", xvfb.display(), "br"});
    ASSERT_EQ(setxkbmap.wait(std::chrono::seconds(20)), 0);
    auto brazil = services.keyboardLayouts->currentKeyboardLayout();
    ASSERT_TRUE(brazil);
    EXPECT_EQ(brazil->identifier(), "Portuguese (Brazil)");
    auto table = TextKeyboardLayout::make(*brazil, *brazil->identifier());
    ASSERT_TRUE(table);
    using Stroke = TextKeyboardLayout::Stroke;
    EXPECT_EQ(table->keys[u"é"], (std::vector<Stroke>{{KEY_LEFTBRACE, 0}, {KEY_E, 0}}));
    EXPECT_EQ(table->keys[u"Ê"],
              (std::vector<Stroke>{{KEY_APOSTROPHE, KeyLayout::shift}, {KEY_E, KeyLayout::shift}}));
    EXPECT_EQ(table->keys[u"ç"], (std::vector<Stroke>{{KEY_SEMICOLON, 0}}));
    // Option is the third level (AltGr).
    EXPECT_EQ(table->keys[u"/"], (std::vector<Stroke>{{KEY_Q, KeyLayout::option}}));
    EXPECT_EQ(table->keys[u"°"], (std::vector<Stroke>{{KEY_E, KeyLayout::option}}));

    handle(Control::Text{"é/"});
    std::vector<std::uint32_t> keysyms;
    for (auto& event : received(8)) {
        if (event.type == XCB_KEY_PRESS) {
            keysyms.push_back(event.detail);
        }
    }
    EXPECT_EQ(keysyms, (std::vector<std::uint32_t>{XKB_KEY_dead_acute, XKB_KEY_e, XKB_KEY_ISO_Level3_Shift,
                                                   XKB_KEY_slash}));
}

TEST(XInputServicesTest, AnUnreachableDisplayIsReportedInTheUsersWords) {
    const char* previous = std::getenv("DISPLAY");
    std::string saved = previous ? previous : "";
    setenv("DISPLAY", ":65000", 1);
    try {
        X11Desktop().input();
        ADD_FAILURE() << "no error";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error.kind(), RemoteError::Kind::unavailable);
        EXPECT_STREQ(error.what(),
                     "Não foi possível acessar a tela deste computador para o controle remoto.");
    }
    if (previous) {
        setenv("DISPLAY", saved.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

}  // namespace
}  // namespace halvex::test
