/*
 * Measures the CPU time and delay of capturing and encoding a screen while a separate client
 * process paints on it. `measureCapture` does the work: it runs a display stream into a timed
 * encoder on a queue thread for `captureRunTime` and takes CPU time as the difference of two
 * `processCpu` readings. `measureX11` is the same run on a virtual X server, the baseline beside
 * which `printCaptureFigures` sets the other results. `sessionFolder` may replace the whole
 * process, so nothing done before it can be counted on to survive.
 */
#include "CaptureMeasure.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "app/platform/linux/x11/X11Desktop.h"
#include "bench/media/TimedSession.h"
#include "support/XvfbServer.h"

extern char** environ;

namespace halvex::bench {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sorts its own copy and takes the value at index p × size, rounded down: the third of four at
// 0.5. The clamp keeps p = 1 inside the list.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * double(values.size())))];
}

}  // namespace

// `execl` returns only when it fails, so null means that the script could not be started.
const char* sessionFolder(const char* script, const char* program) {
    if (const char* folder = std::getenv("HALVEX_WL_DIR")) {
        return folder;
    }
    execl(script, script, program, HALVEX_PICTURE_CLIENT, static_cast<char*>(nullptr));
    std::perror(script);
    return nullptr;
}

PictureClient::PictureClient(const char* platform) {
    // Our platform goes in first and an inherited one is dropped below, as with two entries of one
    // name the client might read the wrong one.
    std::vector<std::string> variables{std::string("QT_QPA_PLATFORM=") + platform};
    for (char** variable = environ; *variable; ++variable) {
        if (std::string(*variable).rfind("QT_QPA_PLATFORM=", 0) != 0) {
            variables.emplace_back(*variable);
        }
    }
    // The pointers are taken only once `variables` is complete, since its growth would move the
    // strings they point into.
    std::vector<char*> environment;
    for (auto& variable : variables) {
        environment.push_back(variable.data());
    }
    environment.push_back(nullptr);
    // On the session's path inside a Wayland session, beside this program otherwise.
    std::string name = std::filesystem::path(HALVEX_PICTURE_CLIENT).filename();
    std::string program = std::getenv("HALVEX_WL_DIR") ? name : HALVEX_PICTURE_CLIENT;
    char* arguments[] = {name.data(), nullptr};
    if (posix_spawnp(&pid_, program.c_str(), nullptr, nullptr, arguments, environment.data()) != 0) {
        // Zero marks that there is no child. The destructor must not signal it, as `kill(0, …)`
        // reaches our own process group.
        pid_ = 0;
    }
    // Until its window is up and painting.
    std::this_thread::sleep_for(1500ms);
}

PictureClient::~PictureClient() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

// `waitpid` gives 0 while the child runs, its pid when it has ended and -1 after that, so both
// later answers read as not running.
bool PictureClient::running() const {
    return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

// User and system CPU seconds of the whole process, or 0 where its stat file can't be read, as for
// pid 0.
double processCpu(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), {});
    // The program name stands in parentheses and may itself hold spaces or a `)`, so fields are
    // counted from the last one.
    auto close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> values{std::istream_iterator<std::string>(fields),
                                    std::istream_iterator<std::string>()};
    // The first value here is field 3 of the file, so 11 and 12 are fields 14 and 15, the user and
    // system time in ticks: 250 + 50 at 100 a second make 3 s.
    return values.size() > 12 ? (std::stod(values[11]) + std::stod(values[12])) / double(sysconf(_SC_CLK_TCK))
                              : 0;
}

CaptureFigures measureCapture(Desktop& desktop, const ShareableDisplay& display, pid_t compositor,
                              const std::function<void(int step)>& tick) {
    auto width = static_cast<int>(display.frame.width);
    auto height = static_cast<int>(display.frame.height);
    boost::asio::io_context queue;
    // Keeps `run` from returning while the queue is empty between samples.
    auto work = boost::asio::make_work_guard(queue);
    std::thread queueThread([&] { queue.run(); });
    CaptureFigures figures;
    Payloads payloads;
    auto encoder = timedEncoder(width, height, payloads);
    auto stream = desktop.displayStream(display, {.width = width, .height = height});
    // Read after the encoder and stream are built, so their setup isn't counted, but whatever
    // `tick` spends in this process is.
    double before = processCpu(getpid());
    double compositorBefore = processCpu(compositor);
    stream->start([&](VideoSample sample) { encoder->encode(sample.image, sample.presentationTime); },
                  queue.get_executor(), [](std::exception_ptr) { std::fprintf(stderr, "stream failed\n"); });
    auto end = Clock::now() + captureRunTime;
    for (int step = 0; Clock::now() < end; ++step) {
        if (tick) {
            tick(step);
        }
        std::this_thread::sleep_for(33ms);
    }
    // Stopped on the queue's own thread, the stream first because its handler feeds the encoder.
    // `run` finishes this task before it returns, even with the guard gone.
    boost::asio::post(queue, [&] {
        stream->stop();
        encoder->invalidate();
    });
    work.reset();
    queueThread.join();
    figures.cpu = processCpu(getpid()) - before;
    figures.compositorCpu = processCpu(compositor) - compositorBefore;
    // Read only after the join, when the queue thread can add nothing more.
    for (const auto& payload : payloads.list) {
        figures.latencies.push_back(payload.latency);
    }
    figures.frames = static_cast<int>(figures.latencies.size());
    return figures;
}

CaptureFigures measureX11(int width, int height) {
    // Declared first so that it is destroyed last, after the client and the desktop that use its
    // screen.
    test::XvfbServer xvfb(width, height);
    PictureClient client("xcb");
    X11Desktop desktop;
    return measureCapture(desktop, {0, {0, 0, double(width), double(height)}}, 0, {});
}

// Waits as long as a measured run lasts, so that both can be divided by the same time.
double idleCompositorCpu(pid_t compositor) {
    double before = processCpu(compositor);
    std::this_thread::sleep_for(captureRunTime);
    return processCpu(compositor) - before;
}

void printCaptureFigures(const char* title, const char* motion, const char* compositorName,
                         const CaptureFigures& moving, const CaptureFigures& still, double idleCpu,
                         const CaptureFigures& x11) {
    // 3 CPU seconds over 300 frames give 10 ms; a run without frames gives 0, which the ratio
    // below also checks for.
    auto perFrame = [](const CaptureFigures& f) { return f.frames ? f.cpu * 1000 / f.frames : 0.0; };
    auto seconds = static_cast<double>(captureRunTime.count());
    auto cpu = std::string(compositorName) + " CPU";
    std::printf("%s, %lld s a run\n", title, static_cast<long long>(captureRunTime.count()));
    std::printf("%-16s frames encoded          %8d\n", motion, moving.frames);
    std::printf("%-16s host CPU ms per frame   %8.2f\n", motion, perFrame(moving));
    std::printf("%-16s notice-to-payload p50   %8.2f ms\n", motion, percentile(moving.latencies, 0.5));
    std::printf("%-16s notice-to-payload p99   %8.2f ms\n", motion, percentile(moving.latencies, 0.99));
    // A share of one core, so several busy threads can pass 100 %: 1.5 CPU seconds in 10 s would
    // be 15 %.
    std::printf("%-16s %-24s%8.1f %%\n", motion, cpu.c_str(), moving.compositorCpu * 100 / seconds);
    std::printf("still screen:    frames encoded          %8d\n", still.frames);
    std::printf("still screen:    host CPU                %8.1f %%\n", still.cpu * 100 / seconds);
    std::printf("still screen:    %-24s%8.1f %%\n", cpu.c_str(), still.compositorCpu * 100 / seconds);
    std::printf("no session:      %-24s%8.1f %%\n", cpu.c_str(), idleCpu * 100 / seconds);
    std::printf("X11, same client: host CPU ms per frame  %8.2f (%d frames)\n", perFrame(x11), x11.frames);
    std::printf("headline: %s, host CPU ms per frame, same picture | %.2f | X11 %.2f | %.2f\n", title,
                perFrame(moving), perFrame(x11), perFrame(x11) ? perFrame(moving) / perFrame(x11) : 0.0);
    std::printf("headline: %s, notice to payload p50 / p99 ms | %.2f / %.2f | X11 %.2f / %.2f | -\n", title,
                percentile(moving.latencies, 0.5), percentile(moving.latencies, 0.99),
                percentile(x11.latencies, 0.5), percentile(x11.latencies, 0.99));
}

}  // namespace halvex::bench
