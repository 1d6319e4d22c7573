// The screen pipeline on GNOME's Wayland (mutter's screen cast through PipeWire, cursor composited,
// libswscale, libx264) at 1280x800 on a headless mutter without GPU: CPU per frame and capture-to-payload
// latency while the pointer moves 30 times a second (each move is a frame: the cursor is drawn here),
// CPU on a still screen, and mutter's own CPU with and without the session. Starts its own session
// through tests/wayland/gnome-session.sh.
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/media/H264Encoder.h"
#include "app/platform/DisplayStream.h"
#include "app/platform/linux/MutterMonitors.h"
#include "app/platform/linux/MutterSessions.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr int width = 1280;
constexpr int height = 800;
constexpr auto runTime = 5s;

// CPU seconds of process `pid` so far (user and system), from /proc.
double processCpu(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> values{std::istream_iterator<std::string>(fields),
                                    std::istream_iterator<std::string>()};
    return values.size() > 12 ? (std::stod(values[11]) + std::stod(values[12])) / double(sysconf(_SC_CLK_TCK))
                              : 0;
}

struct Figures {
    int frames = 0;
    double cpu = 0;
    double compositorCpu = 0;
    std::vector<double> latencies;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * double(values.size())))];
}

Figures run(pid_t mutter, bool moving) {
    boost::asio::io_context queue;
    auto work = boost::asio::make_work_guard(queue);
    std::thread queueThread([&] { queue.run(); });
    Figures figures;
    std::mutex lock;
    std::atomic<long long> encodingSince{0};
    auto encoder = halvex::H264Encoder::make(width, height, [&](halvex::ByteView) {
        auto latency = Clock::now().time_since_epoch() - std::chrono::nanoseconds(encodingSince.load());
        std::lock_guard guard(lock);
        figures.latencies.push_back(std::chrono::duration<double, std::milli>(latency).count());
        return true;
    });
    halvex::ShareableDisplay display{halvex::mutterDisplayID("Meta-0"), {0, 0, width, height}};
    auto stream = halvex::makeDisplayStream(display, {.width = width, .height = height});
    auto session = halvex::MutterSessions::live();
    double before = processCpu(getpid());
    double compositorBefore = processCpu(mutter);
    stream->start(
        [&](halvex::VideoSample sample) {
            encodingSince = sample.presentationTime.count();
            encoder->encode(sample.image, sample.presentationTime);
        },
        queue.get_executor(), [](std::exception_ptr) { std::fprintf(stderr, "stream failed\n"); });
    auto end = Clock::now() + runTime;
    for (int step = 0; Clock::now() < end; ++step) {
        if (moving) {
            session->pointerMotion(200 + step * 7 % 800, 200 + step * 3 % 400);
        }
        std::this_thread::sleep_for(33ms);
    }
    boost::asio::post(queue, [&] {
        stream->stop();
        encoder->invalidate();
    });
    work.reset();
    queueThread.join();
    figures.cpu = processCpu(getpid()) - before;
    figures.compositorCpu = processCpu(mutter) - compositorBefore;
    figures.frames = static_cast<int>(figures.latencies.size());
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    const char* folder = std::getenv("HALVEX_WL_DIR");
    if (!folder) {
        execl(HALVEX_GNOME_SESSION, HALVEX_GNOME_SESSION, argv[0], static_cast<char*>(nullptr));
        std::perror("bench-capture-gnome: no GNOME session");
        return 1;
    }
    (void)argc;
    pid_t mutter = 0;
    std::ifstream(std::string(folder) + "/mutter.pid") >> mutter;
    double idleBefore = processCpu(mutter);
    std::this_thread::sleep_for(runTime);
    double idle = processCpu(mutter) - idleBefore;

    Figures moving = run(mutter, true);
    Figures still = run(mutter, false);
    auto perFrame = [](const Figures& f) { return f.frames ? f.cpu * 1000 / f.frames : 0.0; };
    auto seconds = static_cast<double>(runTime.count());
    std::printf("GNOME (mutter 43, headless, no GPU) 1280x800, %lld s a run\n",
                static_cast<long long>(runTime.count()));
    std::printf("pointer moving: frames encoded          %8d\n", moving.frames);
    std::printf("pointer moving: host CPU ms per frame   %8.2f\n", perFrame(moving));
    std::printf("pointer moving: capture-to-payload p50  %8.2f ms\n", percentile(moving.latencies, 0.5));
    std::printf("pointer moving: capture-to-payload p99  %8.2f ms\n", percentile(moving.latencies, 0.99));
    std::printf("pointer moving: mutter CPU              %8.1f %%\n", moving.compositorCpu * 100 / seconds);
    std::printf("still screen: frames encoded            %8d\n", still.frames);
    std::printf("still screen: host CPU                  %8.1f %%\n", still.cpu * 100 / seconds);
    std::printf("still screen: mutter CPU                %8.1f %%\n", still.compositorCpu * 100 / seconds);
    std::printf("no session: mutter CPU                  %8.1f %%\n", idle * 100 / seconds);
    return 0;
}
