// Runs inside tests/wayland/sway-session.sh: a headless sway with wev focused on its whole output.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <linux/input-event-codes.h>

#include <chrono>
#include <string>

#include "SwayReference.h"
#include "WaylandSessionFiles.h"
#include "app/platform/linux/DesktopBackend.h"
#include "app/platform/linux/wlroots/WlrClipboard.h"
#include "app/platform/linux/wlroots/WlrServices.h"
#include "app/platform/linux/wlroots/WlrVirtualKeyboard.h"
#include "app/platform/linux/wlroots/WlrootsDesktop.h"
#include "support/WaitUntil.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using test::psnr;
using test::sessionFolder;
using test::waitUntil;

ShareableDisplay onlyDisplay() {
    boost::asio::io_context context;
    auto listed =
        boost::asio::co_spawn(context, WlrootsDesktop().displays()->shareable(), boost::asio::use_future);
    context.run();
    auto all = listed.get();
    return all.size() == 1 ? all.front() : ShareableDisplay{};
}

// The frames of one display stream, collected on a private context.
class Frames {
  public:
    Frames(const ShareableDisplay& display, bool showsCursor)
        : stream_(WlrootsDesktop().displayStream(
              display,
              DisplayStreamConfiguration{.width = 1280, .height = 800, .showsCursor = showsCursor})) {
        stream_->start([this](VideoSample sample) { samples_.push_back(sample); }, context_.get_executor(),
                       [this](std::exception_ptr) { failed_ = true; });
    }
    ~Frames() { stream_->stop(); }

    // Runs the context until `count` frames came, or `limit` passed.
    bool waitForCount(std::size_t count, std::chrono::milliseconds limit) {
        return test::runUntil(
            context_, [&] { return samples_.size() >= count; }, limit);
    }

    std::vector<VideoSample> samples_;
    bool failed_ = false;

  private:
    boost::asio::io_context context_;
    std::unique_ptr<DisplayStream> stream_;
};

TEST(SwayDesktopTest, FindsTheCompositorAndListsItsOutput) {
    ASSERT_FALSE(sessionFolder().empty()) << "run through sway-session.sh";
    EXPECT_TRUE(wlrootsDesktop());
    EXPECT_EQ(chooseDesktop(readDesktopFacts()), DesktopKind::wlroots);
    auto permissions = WlrootsDesktop().permissions();
    EXPECT_TRUE(permissions->screenCaptureAllowed());
    EXPECT_TRUE(permissions->postEventsAllowed());
    auto display = onlyDisplay();
    EXPECT_NE(display.displayID, 0u);
    EXPECT_EQ(display.frame, (Rect{0, 0, 1280, 800}));
    EXPECT_EQ(WlrootsDesktop().displays()->mainDisplayID(), display.displayID);
    auto modes = WlrootsDesktop().displayModes();
    EXPECT_TRUE(modes->isOnline(display.displayID));
    EXPECT_FALSE(modes->isOnline(display.displayID + 1000));
    auto current = modes->currentMode(display.displayID);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->pixelWidth, 1280u);
    EXPECT_EQ(current->pixelHeight, 800u);
}

TEST(SwayDesktopTest, StreamShowsTheScreenSendsNothingWhenStillAndFollowsChanges) {
    auto display = onlyDisplay();
    ASSERT_NE(display.displayID, 0u);
    auto reference = test::swayReferenceLuma(sessionFolder() / "reference.gray");
    ASSERT_EQ(reference.size(), 1280u * 800u);

    Frames frames(display, false);
    ASSERT_TRUE(frames.waitForCount(1, 10s));
    const auto& first = *frames.samples_.front().image;
    ASSERT_EQ(first.width, 1280);
    ASSERT_EQ(first.height, 800);
    EXPECT_GE(psnr(reference, first), 35.0);

    // Nothing moves on the screen: the copy waits for damage and no frame comes.
    EXPECT_FALSE(frames.waitForCount(2, 1500ms)) << "a still screen sent a frame";

    // A pointer drawn on the screen damages it.
    auto input = WlrootsDesktop().input();
    input.virtualInput->movePointer(Point{300, 300});
    input.virtualInput->movePointer(Point{400, 420});
    EXPECT_TRUE(frames.waitForCount(2, 10s));
    EXPECT_FALSE(frames.failed_);
}

// Pointer, buttons, scrolling, keys and text reach a client through the intent cases (SwayIntentBackend.cpp).
TEST(SwayDesktopTest, TypingTranslatesWithTheVirtualKeyboardsKeymap) {
    auto input = WlrootsDesktop().input();
    auto layout = input.keyboardLayouts->currentKeyboardLayout();
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->identifier(), "English (US)");
    std::uint32_t dead = 0;
    EXPECT_EQ(layout->keyLayout()->translate(KEY_H, 0, dead), u"h");
}

TEST(SwayDesktopTest, ModeSwitchResizesTheOutputAndComesBack) {
    auto display = onlyDisplay();
    ASSERT_NE(display.displayID, 0u);
    auto modes = WlrootsDesktop().displayModes();
    EXPECT_EQ(modes->rotation(display.displayID), 0);
    EXPECT_FALSE(modes->isInMirrorSet(display.displayID));
    auto original = modes->currentMode(display.displayID);
    ASSERT_TRUE(original);
    // A headless output lists its current size only, and takes any size as a custom mode.
    EXPECT_EQ(modes->allModes(display.displayID).size(), 1u);
    auto smaller = *original;
    smaller.pixelWidth = 1024;
    smaller.pixelHeight = 768;
    ASSERT_TRUE(modes->setMode(display.displayID, smaller));
    EXPECT_TRUE(waitUntil([&] { return modes->bounds(display.displayID) == Rect{0, 0, 1024, 768}; }, 10s));
    EXPECT_EQ(onlyDisplay().frame, (Rect{0, 0, 1024, 768}));
    EXPECT_EQ(modes->currentMode(display.displayID)->pixelWidth, 1024u);

    EXPECT_FALSE(modes->setMode(display.displayID + 1000, *original));
    ASSERT_TRUE(modes->setMode(display.displayID, *original));
    EXPECT_TRUE(waitUntil([&] { return modes->bounds(display.displayID) == Rect{0, 0, 1280, 800}; }, 10s));
}

TEST(SwayDesktopTest, ClipboardGoesBothWaysBetweenClients) {
    // The desktop's clipboard replaces the application's, which is the clipboard of its own windows.
    auto shared = WlrootsDesktop().clipboard(nullptr);
    ASSERT_TRUE(shared);
    WlrClipboard other;
    ASSERT_TRUE(shared->setString("copiado no computador ação"));
    EXPECT_EQ(shared->string(), "copiado no computador ação");
    EXPECT_TRUE(waitUntil([&] { return other.string() == "copiado no computador ação"; }, 10s))
        << other.string().value_or("(nothing)");
    // Another client's selection replaces this one's, and is read from that client.
    std::string large(300'000, 'x');
    ASSERT_TRUE(other.setString(large));
    EXPECT_TRUE(waitUntil([&] { return shared->string() == large; }, 10s));
}

TEST(WlrKeymapTest, TextKeymapPutsEachKeysymOnItsOwnKey) {
    std::u32string keysyms{XKB_KEY_ccedilla, xkb_utf32_to_keysym(0x1F600)};
    auto text = textKeymap(keysyms);
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                       &xkb_context_unref);
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_string(context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                   XKB_KEYMAP_COMPILE_NO_FLAGS),
        &xkb_keymap_unref);
    ASSERT_TRUE(keymap) << text;
    const xkb_keysym_t* found = nullptr;
    ASSERT_EQ(xkb_keymap_key_get_syms_by_level(keymap.get(), 9, 0, 0, &found), 1);
    EXPECT_EQ(found[0], keysyms[0]);
    ASSERT_EQ(xkb_keymap_key_get_syms_by_level(keymap.get(), 10, 0, 1, &found), 1);
    EXPECT_EQ(found[0], keysyms[1]);
}

}  // namespace
}  // namespace halvex
