// The same clipboard and display cases against whichever desktop the program gives through desktopBackend().
#include "desktop/DesktopCases.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>

#include "app/base/RemoteError.h"
#include "support/WaitUntil.h"

namespace halvex::test {
namespace {

using namespace std::chrono_literals;

std::string size(double width, double height) {
    return std::to_string(std::lround(width)) + "x" + std::to_string(std::lround(height));
}

std::string displayLine(const Rect& frame) {
    return "display " + size(frame.width, frame.height) + " at " + std::to_string(std::lround(frame.x)) +
           "," + std::to_string(std::lround(frame.y));
}

std::string frameLine(const PixelBuffer& image) {
    return "frame " + size(image.width, image.height);
}

std::vector<ShareableDisplay> shareable(Desktop& desktop) {
    boost::asio::io_context context;
    auto listed = boost::asio::co_spawn(context, desktop.displays()->shareable(), boost::asio::use_future);
    context.run();
    return listed.get();
}

// The frames of a stream of the desktop's first display at the screen's size, collected on a private context.
class Frames {
  public:
    explicit Frames(DesktopBackend& backend) {
        auto displays = shareable(*backend.desktop);
        if (displays.empty()) {
            failed = true;
            return;
        }
        stream_ = backend.desktop->displayStream(
            displays.front(), DisplayStreamConfiguration{.width = int(backend.screen.width),
                                                         .height = int(backend.screen.height),
                                                         .showsCursor = false});
        try {
            stream_->start([this](VideoSample sample) { samples.push_back(sample.image); },
                           context_.get_executor(), [this](std::exception_ptr) { failed = true; });
        } catch (const RemoteError&) {
            failed = true;
        }
    }
    ~Frames() {
        if (stream_) {
            stream_->stop();
        }
    }

    // Runs the context until a frame that `accepts` came, the stream reported a failure, or `limit` passed.
    const PixelBuffer* next(const std::function<bool(const PixelBuffer&)>& accepts,
                            std::chrono::milliseconds limit) {
        const PixelBuffer* found = nullptr;
        auto from = samples.size();
        runUntil(
            context_,
            [&] {
                for (; !found && from < samples.size(); ++from) {
                    found = samples[from] && accepts(*samples[from]) ? samples[from].get() : nullptr;
                }
                return found || failed;
            },
            limit);
        return found;
    }
    // The last frame once none came for `quiet`, within `limit`.
    const PixelBuffer* settled(std::chrono::milliseconds quiet, std::chrono::seconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!failed && std::chrono::steady_clock::now() < deadline) {
            if (!next([](const PixelBuffer&) { return true; }, quiet)) {
                return samples.empty() ? nullptr : samples.back().get();
            }
        }
        return nullptr;
    }

    std::vector<std::shared_ptr<const PixelBuffer>> samples;
    bool failed = false;

  private:
    boost::asio::io_context context_;
    std::unique_ptr<DisplayStream> stream_;
};

// Whether a thousandth of the luma moved: a still screen moves none, a small window a few thousand pixels.
bool differs(const PixelBuffer& a, const PixelBuffer& b) {
    if (a.luma.size() != b.luma.size()) {
        return true;
    }
    std::size_t changed = 0;
    for (std::size_t i = 0; i < a.luma.size(); ++i) {
        changed += std::abs(int(a.luma[i]) - int(b.luma[i])) > 24;
    }
    return changed > a.luma.size() / 1000;
}

std::vector<std::string> listed(DesktopBackend& backend) {
    std::vector<std::string> lines;
    auto modes = backend.desktop->displayModes();
    for (const auto& display : shareable(*backend.desktop)) {
        lines.push_back(displayLine(display.frame));
        if (auto mode = modes->currentMode(display.displayID)) {
            lines.push_back("mode " + size(mode->pixelWidth, mode->pixelHeight));
        }
    }
    return lines;
}

std::vector<std::string> firstFrame(DesktopBackend& backend) {
    Frames frames(backend);
    auto* first = frames.next([](const PixelBuffer&) { return true; }, 10s);
    return {first ? frameLine(*first) : frames.failed ? "failed" : "no frame"};
}

std::vector<std::string> frameAfterAChange(DesktopBackend& backend) {
    Frames frames(backend);
    auto* still = frames.settled(1000ms, 15s);
    if (!still) {
        return {frames.failed ? "failed" : "no frame"};
    }
    auto before = frames.samples.size();
    auto painter = backend.paint();
    auto* changed = frames.next([&](const PixelBuffer& image) { return differs(image, *still); }, 10s);
    return {frameLine(*still),
            changed ? "changed " + frameLine(*changed)
                    : "no change in " + std::to_string(frames.samples.size() - before) + " frames"};
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ClipboardCase& c) {
    return out << c.name;
}

std::ostream& operator<<(std::ostream& out, const DisplayCase& c) {
    return out << c.name;
}

const std::vector<ClipboardCase>& clipboardCases() {
    static const std::vector<ClipboardCase> all{
        {"PlainText", "copiado"},
        {"NonAsciiText", "Olá, ç 😀"},
        {"EmptyText", ""},
    };
    return all;
}

const std::vector<DisplayCase>& displayCases() {
    static const std::vector<DisplayCase> all{
        {"ListsTheServersDisplayAndMode", listed,
         [](const DesktopBackend& b) {
             return std::vector<std::string>{displayLine(b.screen),
                                             "mode " + size(b.screen.width, b.screen.height)};
         }},
        {"StillScreenGivesAFirstFrameOfItsSize", firstFrame,
         [](const DesktopBackend& b) {
             return std::vector<std::string>{b.streams ? "frame " + size(b.screen.width, b.screen.height)
                                                       : "failed"};
         }},
        {"ChangePaintedByAClientGivesAFrame", frameAfterAChange,
         [](const DesktopBackend& b) {
             auto frame = "frame " + size(b.screen.width, b.screen.height);
             return b.streams ? std::vector<std::string>{frame, "changed " + frame}
                              : std::vector<std::string>{"failed"};
         }},
    };
    return all;
}

std::optional<std::string> readWhile(const std::function<void()>& dispatch,
                                     const std::function<std::optional<std::string>()>& read) {
    // Notices already queued, such as another client taking the clipboard, come before the read.
    dispatch();
    auto result = std::async(std::launch::async, read);
    while (result.wait_for(10ms) != std::future_status::ready) {
        dispatch();
    }
    return result.get();
}

TEST_P(ClipboardTest, SetThroughTheDesktopReachesItsClients) {
    auto& backend = desktopBackend();
    auto clipboard = backend.desktop->clipboard(backend.application);
    const auto& text = GetParam().text;
    ASSERT_TRUE(clipboard->setString(text));
    if (!backend.client) {
        // No clipboard of its own: what the session sets stays the application's.
        EXPECT_EQ(clipboard, backend.application);
        EXPECT_EQ(backend.application->string(), text);
        return;
    }
    EXPECT_TRUE(waitUntil([&] { return backend.client->string() == text; }, 10s, 50ms))
        << "[" << backend.client->string().value_or("(nothing)") << "]";
}

TEST_P(ClipboardTest, CopiedByAClientIsReadThroughTheDesktop) {
    auto& backend = desktopBackend();
    auto clipboard = backend.desktop->clipboard(backend.application);
    if (!backend.client) {
        EXPECT_EQ(clipboard, backend.application) << "a desktop without a clipboard reads the application's";
        return;
    }
    const auto& text = GetParam().text;
    // Something else first, so that the client's copy is what changes the clipboard.
    ASSERT_TRUE(clipboard->setString("antes"));
    ASSERT_TRUE(backend.client->setString(text));
    auto read = [&] { return readWhile(backend.dispatch, [&] { return clipboard->string(); }); };
    EXPECT_TRUE(waitUntil([&] { return read() == text; }, 10s, 50ms))
        << "[" << read().value_or("(nothing)") << "]";
}

TEST_P(DisplayTest, ShowsTheServersScreen) {
    auto& backend = desktopBackend();
    EXPECT_EQ(GetParam().run(backend), GetParam().expected(backend));
}

}  // namespace halvex::test
