// Runs inside tests/wayland/gnome-session.sh: a headless mutter with PipeWire and wev.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <linux/input-event-codes.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "WaylandSessionFiles.h"
#include "app/platform/DisplayModes.h"
#include "app/platform/DisplayStream.h"
#include "app/platform/Displays.h"
#include "app/platform/InputServices.h"
#include "app/platform/Permissions.h"
#include "app/platform/linux/DesktopBackend.h"
#include "app/platform/linux/gnome/GnomeDesktop.h"
#include "app/platform/linux/gnome/MutterMonitors.h"
#include "support/WaitUntil.h"

namespace halvex {
namespace {

using test::psnr;
using test::referenceLuma;
using test::sessionFolder;
using test::waitUntil;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One desktop for the whole run, as the host has: the stream, the input and the clipboard share its session.
GnomeDesktop& desktop() {
    static GnomeDesktop shared;
    return shared;
}

ShareableDisplay onlyDisplay() {
    boost::asio::io_context context;
    auto displays = desktop().displays();
    auto listed = boost::asio::co_spawn(context, displays->shareable(), boost::asio::use_future);
    context.run();
    auto all = listed.get();
    return all.size() == 1 ? all.front() : ShareableDisplay{};
}

// The frames of one display stream, collected on a private context.
class Frames {
  public:
    explicit Frames(const ShareableDisplay& display)
        : stream_(
              desktop().displayStream(display, DisplayStreamConfiguration{.width = 1280, .height = 800})) {
        stream_->start([this](VideoSample sample) { samples_.push_back(sample); }, context_.get_executor(),
                       [this](std::exception_ptr) { failed_ = true; });
    }
    ~Frames() { stream_->stop(); }

    void stop() { stream_->stop(); }

    // Runs the context until `count` frames came, or `limit` passed.
    bool waitForCount(std::size_t count, std::chrono::milliseconds limit) {
        return test::runUntil(
            context_, [&] { return samples_.size() >= count; }, limit);
    }
    // Waits until no frame came for `quiet`, within `limit`.
    bool settle(std::chrono::milliseconds quiet, std::chrono::seconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto before = samples_.size();
            if (!waitForCount(before + 1, quiet)) {
                return true;
            }
        }
        return false;
    }

    std::vector<VideoSample> samples_;
    bool failed_ = false;

  private:
    boost::asio::io_context context_;
    std::unique_ptr<DisplayStream> stream_;
};

TEST(GnomeDesktopTest, ChoosesGnomeAndListsTheVirtualMonitor) {
    ASSERT_FALSE(sessionFolder().empty()) << "run through gnome-session.sh";
    EXPECT_EQ(chooseDesktop(readDesktopFacts()), DesktopKind::gnome);
    auto permissions = desktop().permissions();
    EXPECT_TRUE(permissions->screenCaptureAllowed());
    EXPECT_TRUE(permissions->postEventsAllowed());

    auto display = onlyDisplay();
    EXPECT_EQ(display.displayID, mutterDisplayID("Meta-0"));
    EXPECT_EQ(display.frame, (Rect{0, 0, 1280, 800}));
    EXPECT_EQ(desktop().displays()->mainDisplayID(), display.displayID);
    auto modes = desktop().displayModes();
    auto current = modes->currentMode(display.displayID);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->pixelWidth, 1280u);
    EXPECT_EQ(current->pixelHeight, 800u);
    EXPECT_TRUE(modes->isOnline(display.displayID));
    EXPECT_FALSE(modes->isOnline(mutterDisplayID("HDMI-9")));

    // The virtual monitor has one mode: applying it goes through the compositor; a mode it lacks does not.
    EXPECT_TRUE(modes->setMode(display.displayID, *current));
    DisplayMode unknown = *current;
    unknown.modeID = mutterDisplayID("640x480@60.000");
    EXPECT_FALSE(modes->setMode(display.displayID, unknown));
    EXPECT_EQ(modes->currentMode(display.displayID)->modeID, current->modeID);
}

TEST(GnomeDesktopTest, StreamShowsTheScreenSendsNothingWhenStillAndFollowsThePointer) {
    auto display = onlyDisplay();
    ASSERT_NE(display.displayID, 0u);
    auto reference = referenceLuma(sessionFolder() / "reference.gray");
    ASSERT_EQ(reference.size(), 1280u * 800u);

    Frames frames(display);
    ASSERT_TRUE(frames.waitForCount(1, 10s));
    const auto& first = *frames.samples_.front().image;
    ASSERT_EQ(first.width, 1280);
    EXPECT_GE(psnr(reference, first), 30.0);

    ASSERT_TRUE(frames.settle(1000ms, 15s));
    auto still = frames.samples_.size();
    EXPECT_FALSE(frames.waitForCount(still + 1, 1500ms)) << "a still screen sent a frame";

    // The pointer alone changes the picture: the cursor comes as metadata and is drawn here.
    auto input = desktop().input();
    input.virtualInput->movePointer(Point{100, 700});
    ASSERT_TRUE(frames.waitForCount(still + 1, 10s));
    frames.settle(300ms, 5s);
    const auto& moved = *frames.samples_.back().image;
    // The arrow's tip is dark or light against the dark blue background; compare a small box below-right.
    int changed = 0;
    for (int y = 700; y < 716; ++y) {
        for (int x = 100; x < 108; ++x) {
            changed += std::abs(int(moved.luma[y * 1280 + x]) - int(first.luma[y * 1280 + x])) > 40;
        }
    }
    EXPECT_GT(changed, 10);
    // Stopping is no failure of the stream.
    frames.stop();
    EXPECT_FALSE(frames.failed_);
}

// Pointer, buttons, scrolling, keys and text reach a client through the intent cases
// (GnomeIntentBackend.cpp).
TEST(GnomeDesktopTest, TypingTranslatesWithMuttersOwnLayout) {
    auto input = desktop().input();
    auto layout = input.keyboardLayouts->currentKeyboardLayout();
    ASSERT_TRUE(layout);
    // Without GNOME Shell the compositor keeps its built-in US layout.
    EXPECT_EQ(layout->identifier(), "English (US)");
    std::uint32_t dead = 0;
    EXPECT_EQ(layout->keyLayout()->translate(KEY_H, KeyLayout::shift, dead), u"H");
}

// The application's own clipboard, which holds what it was given.
class ApplicationClipboard final : public Clipboard {
  public:
    std::optional<std::string> string() override { return text; }
    bool setString(std::string_view given) override {
        text = std::string(given);
        return true;
    }
    std::optional<std::string> text;
};

// Both ways between the session and another client of mutter's clipboard are in the clipboard cases
// (GnomeDesktopBackend.cpp).
TEST(GnomeDesktopTest, ClipboardIsTheApplicationsWithoutASession) {
    auto application = std::make_shared<ApplicationClipboard>();
    auto clipboard = desktop().clipboard(application);
    EXPECT_TRUE(clipboard->setString("sem sessão"));
    EXPECT_EQ(application->text, "sem sessão");
}

}  // namespace
}  // namespace halvex
