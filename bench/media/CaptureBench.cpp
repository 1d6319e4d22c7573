// Capture-to-payload latency and CPU per frame of the screen pipeline (xcb capture, libswscale, libx264)
// at 1920×1080 with a moving picture, its CPU use on a still screen, and the same figures for ffmpeg's
// x11grab with libx264 on the same Xvfb content.
#include <sys/resource.h>
#include <xcb/xcb.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "app/media/H264Encoder.h"
#include "app/platform/DisplayStream.h"
#include "support/XvfbServer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr int width = 1920;
constexpr int height = 1080;
constexpr auto runTime = 10s;

double seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Repaints the root window 30 times a second: a gradient restored from a pixmap and a bar that moves.
class MovingPicture {
  public:
    MovingPicture() : connection_(xcb_connect(nullptr, nullptr)) {
        auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        root_ = screen->root;
        background_ = xcb_generate_id(connection_);
        xcb_create_pixmap(connection_, screen->root_depth, background_, root_, width, height);
        gc_ = xcb_generate_id(connection_);
        xcb_create_gc(connection_, gc_, root_, 0, nullptr);
        std::vector<std::uint8_t> rows(width * 40 * 4);
        for (int top = 0; top < height; top += 40) {
            for (int y = 0; y < 40; ++y) {
                for (int x = 0; x < width; ++x) {
                    std::uint8_t* p = &rows[(y * width + x) * 4];
                    p[0] = static_cast<std::uint8_t>(x * 255 / width);
                    p[1] = static_cast<std::uint8_t>((top + y) * 255 / height);
                    p[2] = static_cast<std::uint8_t>(((x / 60 + (top + y) / 60) % 2) ? 190 : 70);
                    p[3] = 0;
                }
            }
            xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, background_, gc_, width, 40, 0,
                          static_cast<std::int16_t>(top), 0, screen->root_depth, rows.size(), rows.data());
        }
        xcb_copy_area(connection_, background_, root_, gc_, 0, 0, 0, 0, width, height);
        xcb_flush(connection_);
    }
    ~MovingPicture() {
        stop();
        xcb_disconnect(connection_);
    }

    void start() {
        running_ = true;
        thread_ = std::thread([this] {
            int frame = 0;
            auto next = Clock::now();
            while (running_) {
                xcb_copy_area(connection_, background_, root_, gc_, 0, 0, 0, 0, width, height);
                std::uint32_t colour = 0xE04020 + static_cast<std::uint32_t>(frame % 64);
                xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &colour);
                xcb_rectangle_t bar{static_cast<std::int16_t>((frame * 16) % (width - 200)), 100, 200, 880};
                xcb_poly_fill_rectangle(connection_, root_, gc_, 1, &bar);
                free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
                ++frame;
                next += 33ms;
                std::this_thread::sleep_until(next);
            }
            cpu_ = threadCpuSeconds();
        });
    }
    // The painter's own CPU time, left out of the pipeline's figures.
    double stop() {
        if (thread_.joinable()) {
            running_ = false;
            thread_.join();
        }
        return cpu_;
    }

  private:
    xcb_connection_t* connection_;
    xcb_window_t root_;
    xcb_pixmap_t background_;
    xcb_gcontext_t gc_;
    std::atomic<bool> running_{false};
    double cpu_ = 0;
    std::thread thread_;
};

struct Figures {
    int frames = 0;
    double cpu = 0;
    std::vector<double> latencies;
};

// Runs our pipeline for `runTime`: display stream → encoder → payload, timing each payload from the
// moment its frame was taken.
Figures ours(MovingPicture* picture) {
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
    auto stream = halvex::makeDisplayStream({0, {0, 0, width, height}}, {.width = width, .height = height});
    if (picture) {
        picture->start();
    }
    double cpuBefore = cpuSeconds(RUSAGE_SELF);
    stream->start(
        [&](halvex::VideoSample sample) {
            encodingSince = sample.presentationTime.count();
            encoder->encode(sample.image, sample.presentationTime);
        },
        queue.get_executor(), [](std::exception_ptr) { std::fprintf(stderr, "stream failed\n"); });
    std::this_thread::sleep_for(runTime);
    boost::asio::post(queue, [&] {
        stream->stop();
        encoder->invalidate();
    });
    work.reset();
    queueThread.join();
    double painter = picture ? picture->stop() : 0;
    figures.cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore - painter;
    figures.frames = static_cast<int>(figures.latencies.size());
    return figures;
}

Figures ffmpeg(const std::string& display, MovingPicture* picture) {
    if (picture) {
        picture->start();
    }
    double before = cpuSeconds(RUSAGE_CHILDREN);
    std::string log = "/tmp/halvex-bench-ffmpeg.log";
    std::string command =
        "ffmpeg -nostdin -hide_banner -y -f x11grab -framerate 30 -video_size 1920x1080 -i " + display +
        " -t " + std::to_string(runTime.count()) +
        " -c:v libx264 -preset veryfast -tune zerolatency -b:v 4M -f null - 2>" + log;
    int status = std::system(command.c_str());
    Figures figures;
    figures.cpu = cpuSeconds(RUSAGE_CHILDREN) - before;
    if (picture) {
        picture->stop();
    }
    std::ifstream file(log);
    std::stringstream text;
    text << file.rdbuf();
    std::string all = text.str();
    std::regex frame(R"(frame=\s*(\d+))");
    for (auto it = std::sregex_iterator(all.begin(), all.end(), frame); it != std::sregex_iterator(); ++it) {
        figures.frames = std::stoi((*it)[1]);
    }
    if (status != 0) {
        std::fprintf(stderr, "ffmpeg failed (%d)\n", status);
    }
    std::remove(log.c_str());
    return figures;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * double(values.size())))];
}

}  // namespace

int main() {
    halvex::test::XvfbServer xvfb(width, height);
    MovingPicture picture;

    Figures moving = ours(&picture);
    Figures theirs = ffmpeg(xvfb.display(), &picture);
    Figures still = ours(nullptr);
    Figures theirsStill = ffmpeg(xvfb.display(), nullptr);

    auto perFrame = [](const Figures& f) { return f.frames ? f.cpu * 1000 / f.frames : 0.0; };
    std::printf("moving picture 1920x1080, %lld s          ours        ffmpeg x11grab   ratio ours/ffmpeg\n",
                static_cast<long long>(runTime.count()));
    std::printf("frames encoded                      %8d      %8d\n", moving.frames, theirs.frames);
    std::printf("CPU ms per frame                    %8.2f      %8.2f        %6.2f\n", perFrame(moving),
                perFrame(theirs), perFrame(theirs) ? perFrame(moving) / perFrame(theirs) : 0.0);
    std::printf("capture-to-payload median ms        %8.2f           n/a\n",
                percentile(moving.latencies, 0.5));
    std::printf("capture-to-payload p99 ms           %8.2f           n/a\n",
                percentile(moving.latencies, 0.99));
    std::printf("still screen, %lld s\n", static_cast<long long>(runTime.count()));
    std::printf("frames encoded                      %8d      %8d\n", still.frames, theirsStill.frames);
    std::printf("CPU s over the run                  %8.3f      %8.3f        %6.3f\n", still.cpu,
                theirsStill.cpu, theirsStill.cpu ? still.cpu / theirsStill.cpu : 0.0);
    return 0;
}
