// bench-e2e [SECONDS]: the whole path on this machine (Xvfb, the development service relaying, the
// headless host, halvex-viewer) over SECONDS (60 unless given) of a screen that keeps moving: screen change
// to decoded frame latency and host resident memory for each minute, frames per second, key frames and
// host CPU per frame for the whole run; then a viewer's pointer move to the X server, and a file each way
// through the relay beside a copy of the same file on disk.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "E2eSystem.h"
#include "bench/e2e/PointerWatch.h"
#include "bench/e2e/ScreenPainter.h"
#include "bench/relay/RelayedFiles.h"
#include "support/WaitUntil.h"

using namespace halvex::test;
using halvex::bench::PointerWatch;
using halvex::bench::RelayedFiles;
using halvex::bench::ScreenPainter;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

std::int64_t nowNanoseconds() {
    return std::chrono::nanoseconds(Clock::now().time_since_epoch()).count();
}

// The numbers after `key:` on the lines of `text` that start with it.
std::vector<double> values(const std::string& text, const std::string& key) {
    std::vector<double> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key + ":", 0) == 0) {
            found.push_back(std::stod(line.substr(key.size() + 1)));
        }
    }
    return found;
}

// User plus system CPU seconds the process has used.
double cpuSeconds(pid_t pid) {
    std::ifstream input("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    // The fields after the command name, which may hold spaces, start after its closing parenthesis.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index >= 14) {
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double residentMegabytes(pid_t pid) {
    auto kilobytes = values(fileText("/proc/" + std::to_string(pid) + "/status"), "VmRSS");
    return kilobytes.empty() ? 0 : kilobytes[0] / 1024;
}

// A viewer that decodes until its timeout, printing its figures and when each frame was decoded, started
// once the host shows the screen.
std::unique_ptr<ChildProcess> startViewer(E2eSystem& system, const std::filesystem::path& log, int seconds) {
    auto viewer = system.startViewer(
        {"--frames", "1000000", "--timeout", std::to_string(seconds), "--stats", "--frame-times"}, log);
    if (!waitUntil([&] { return fileText(log).find("display: ") != std::string::npos; }, 30s)) {
        throw std::runtime_error("the viewer saw no display:\n" + fileText(log));
    }
    return viewer;
}

// The median and the 99th percentile of `values`, which must not be empty.
std::pair<double, double> medianAndP99(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 99 / 100)]};
}

// One session for the whole run. Each second the screen moves for most of it (a change every 8 ms), then
// rests, then changes once more: the first frame decoded after that last change is the one showing it,
// so its delay is the latency at that moment of the run. Latency and host memory are reported per minute.
void run(E2eSystem& system, ScreenPainter& painter, int seconds) {
    constexpr auto moving = 600ms;
    // Longer than a frame takes once the encoder has caught up, so that the probe's frame is its own.
    constexpr auto rest = 200ms;
    constexpr auto window = 200ms;
    auto log = system.root / "run.log";
    auto viewer = startViewer(system, log, seconds + 5);
    auto host = system.hostPid();
    auto cpuBefore = cpuSeconds(host);
    std::vector<double> memory{residentMegabytes(host)};
    std::vector<std::int64_t> probes;
    auto start = Clock::now();
    auto end = start + std::chrono::seconds(seconds);
    std::uint32_t colour = 0;
    while (Clock::now() + 1s <= end) {
        auto movingEnd = Clock::now() + moving;
        while (Clock::now() < movingEnd) {
            painter.paint((colour += 0x010203) & 0xffffff);
            std::this_thread::sleep_for(8ms);
        }
        std::this_thread::sleep_for(rest);
        painter.paint(probes.size() % 2 ? 0x203040 : 0xd0c0b0);
        probes.push_back(nowNanoseconds());
        std::this_thread::sleep_for(window);
        if (Clock::now() - start >= std::chrono::minutes(memory.size())) {
            memory.push_back(residentMegabytes(host));
        }
    }
    auto cpu = cpuSeconds(host) - cpuBefore;
    memory.push_back(residentMegabytes(host));
    viewer->wait(30s);
    auto output = fileText(log);
    auto decoded = values(output, "frame-time");
    auto frames = values(output, "frames");
    auto rate = values(output, "frame rate");
    auto keys = values(output, "key frames");
    if (frames.empty() || rate.empty() || frames[0] == 0) {
        throw std::runtime_error("the viewer gave no figures:\n" + output.substr(0, 4000));
    }
    std::map<int, std::vector<double>> latencies;
    std::map<int, int> probed;
    for (auto probe : probes) {
        int minute = static_cast<int>((probe - probes.front()) / 60'000'000'000LL);
        ++probed[minute];
        auto first = std::lower_bound(decoded.begin(), decoded.end(), double(probe));
        if (first != decoded.end() && *first < double(probe + std::chrono::nanoseconds(window).count())) {
            latencies[minute].push_back((*first - double(probe)) / 1e6);
        }
    }
    for (auto [minute, count] : probed) {
        auto& found = latencies[minute];
        auto memoryAfter = memory[std::min<std::size_t>(minute + 1, memory.size() - 1)];
        if (found.empty()) {
            std::printf("minute %d: no probe seen (of %d), host memory %.1f MB\n", minute + 1, count,
                        memoryAfter);
            continue;
        }
        auto [median, p99] = medianAndP99(found);
        std::printf(
            "minute %d: change to decoded frame median %.1f ms, p99 %.1f ms (%zu of %d seen), "
            "host memory %.1f MB\n",
            minute + 1, median, p99, found.size(), count, memoryAfter);
    }
    std::printf("%d s: %.0f frames, %.1f frames per second, %.0f key frames (%.1f per second)\n", seconds,
                frames[0], rate[0], keys.empty() ? 0.0 : keys[0], keys.empty() ? 0.0 : keys[0] / seconds);
    std::printf("host CPU: %.2f ms per frame (%.0f%% of one core)\n", cpu * 1000 / frames[0],
                cpu * 100 / seconds);
    std::printf("host resident memory: %.1f MB at the start, %.1f MB at the end\n", memory.front(),
                memory.back());
}

// A `pointer` message from the viewer to the X server moving the pointer: each viewer sends its click
// right after it decoded the first frame, whose time it prints.
void input(E2eSystem& system) {
    constexpr int clicks = 20;
    PointerWatch watch;
    std::vector<double> milliseconds;
    for (int click = 0; click < clicks; ++click) {
        auto at = std::to_string(100 + click * 37 % 1000) + "," + std::to_string(100 + click * 23 % 600);
        auto run = system.viewer({"--frames", "1", "--frame-times", "--click", at}, 30s);
        auto sent = values(run.output, "frame-time");
        if (sent.empty()) {
            continue;
        }
        // The move may still be on its way when the viewer has ended.
        std::optional<double> moved;
        waitUntil(
            [&] {
                for (auto time : watch.moves()) {
                    if (double(time) > sent[0] && double(time) < sent[0] + 1e9) {
                        moved = double(time);
                        return true;
                    }
                }
                return false;
            },
            1s);
        if (moved) {
            milliseconds.push_back((*moved - sent[0]) / 1e6);
        }
    }
    if (milliseconds.empty()) {
        throw std::runtime_error("no pointer move reached the X server");
    }
    auto [median, p99] = medianAndP99(milliseconds);
    std::printf("viewer pointer to X server: median %.1f ms, p99 %.1f ms (%zu of %d moves seen)\n", median,
                p99, milliseconds.size(), clicks);
}

// One file to the host and one back through the service, beside a copy of the same file on disk.
void files(E2eSystem& system) {
    constexpr std::size_t size = 64u << 20;
    auto figures = RelayedFiles::exchange(system, size);
    std::printf(
        "file of %zu MB through the relay: viewer to host %.1f MB/s, host to viewer %.1f MB/s; copy on disk "
        "%.1f MB/s (ratios %.3f, %.3f)\n",
        size >> 20, figures.toHost, figures.toViewer, figures.copy, figures.toHost / figures.copy,
        figures.toViewer / figures.copy);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // The viewer keeps a session for an hour at most, its own time-out included.
        int seconds = std::min(argc > 1 ? std::stoi(argv[1]) : 60, 3595);
        E2eSystem system;
        ScreenPainter painter;
        run(system, painter, seconds);
        input(system);
        files(system);
    } catch (const std::exception& error) {
        std::cerr << "bench-e2e: " << error.what() << std::endl;
        return 1;
    }
}
