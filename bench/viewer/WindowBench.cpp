// bench-viewer-window [SECONDS]: the viewer window against the whole system on this machine (service,
// headless host on one Xvfb, the window on another): the window's CPU while the host's screen changes at
// 30 frames per second for SECONDS (10 unless given), and the latency from a key pressed on the window's X
// server to the key event on the host's X server.
#include <sys/resource.h>

#include <QEventLoop>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "WindowSystem.h"
#include "bench/e2e/ScreenPainter.h"

using namespace halvex::test;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, std::size_t(fraction * values.size()))];
}

void cpuAtThirtyFrames(WindowSystem& world, int seconds) {
    // The painter's own connection goes to the host's display.
    setenv("DISPLAY", world.hostDisplay.c_str(), 1);
    halvex::bench::ScreenPainter painter;
    setenv("DISPLAY", world.viewerX->display().c_str(), 1);
    std::atomic<bool> painting{true};
    std::thread paint([&] {
        auto next = Clock::now();
        for (std::uint32_t colour = 0; painting; colour += 0x030507) {
            painter.paint(colour & 0xffffff);
            next += 33ms;
            std::this_thread::sleep_until(next);
        }
    });
    auto* view = world.window->view();
    qint64 lastKey = view->picture().cacheKey();
    int shown = 0;
    // The window's own event loop, not a polling one whose spinning would count as the window's CPU.
    QEventLoop loop;
    QTimer count;
    QObject::connect(&count, &QTimer::timeout, [&] {
        if (view->picture().cacheKey() != lastKey) {
            lastKey = view->picture().cacheKey();
            ++shown;
        }
    });
    count.start(5);
    auto cpuBefore = cpuSeconds();
    QTimer::singleShot(std::chrono::seconds(seconds), &loop, &QEventLoop::quit);
    loop.exec();
    auto cpu = cpuSeconds() - cpuBefore;
    painting = false;
    paint.join();
    std::printf(
        "window at 30 changes per second for %d s: %d pictures shown (%.1f per second); window "
        "process CPU %.0f%% of one core, %.2f ms per picture\n",
        seconds, shown, double(shown) / seconds, 100 * cpu / seconds, 1000 * cpu / std::max(shown, 1));
}

void keyLatency(WindowSystem& world) {
    constexpr int presses = 40;
    constexpr std::uint8_t keyA = 38;
    // A focused window on the host that reports its key presses.
    auto* host = xcb_connect(world.hostDisplay.c_str(), nullptr);
    auto root = xcb_setup_roots_iterator(xcb_get_setup(host)).data->root;
    auto target = xcb_generate_id(host);
    std::uint32_t values[] = {1, XCB_EVENT_MASK_KEY_PRESS};
    xcb_create_window(host, XCB_COPY_FROM_PARENT, target, root, 600, 500, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(host, target);
    xcb_flush(host);
    within(500ms, [] { return false; });
    xcb_set_input_focus(host, XCB_INPUT_FOCUS_POINTER_ROOT, target, XCB_CURRENT_TIME);
    xcb_flush(host);
    auto* local = xcb_connect(world.viewerX->display().c_str(), nullptr);
    std::vector<double> milliseconds;
    for (int press = 0; press < presses; ++press) {
        auto start = Clock::now();
        xcb_test_fake_input(local, XCB_KEY_PRESS, keyA, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(local);
        bool arrived = within(2s, [&] {
            while (auto* event = xcb_poll_for_event(host)) {
                bool key = (event->response_type & 0x7f) == XCB_KEY_PRESS;
                std::free(event);
                if (key) {
                    return true;
                }
            }
            return false;
        });
        if (arrived) {
            milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        xcb_test_fake_input(local, XCB_KEY_RELEASE, keyA, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(local);
        within(100ms, [] { return false; });
    }
    xcb_disconnect(local);
    xcb_disconnect(host);
    std::printf(
        "key press on the window's X server to key event on the host's: median %.1f ms, p99 %.1f ms "
        "(%zu of %d presses arrived)\n",
        percentile(milliseconds, 0.5), percentile(milliseconds, 0.99), milliseconds.size(), presses);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        int seconds = argc > 1 ? std::stoi(argv[1]) : 10;
        WindowSystem world({.connect = true, .fullScreen = true});
        world.signIn();
        if (!world.sessionShown()) {
            throw std::runtime_error("the window showed no picture");
        }
        keyLatency(world);
        cpuAtThirtyFrames(world, seconds);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench-viewer-window: %s\n", error.what());
        return 1;
    }
    return 0;
}
