// bench-e2e [SECONDS]: the whole path on this machine (Xvfb, the development service relaying, the
// headless host, halvex-viewer): screen change to decoded frame latency, then frames per second, host
// CPU per frame and host resident memory over SECONDS (60 unless given) of a screen that never rests.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "E2eSystem.h"
#include "bench/e2e/ScreenPainter.h"
#include "support/WaitUntil.h"

using namespace halvex::test;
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

// A viewer that decodes until its timeout, started once the host shows the screen.
std::unique_ptr<ChildProcess> startViewer(E2eSystem& system, const std::filesystem::path& log, int seconds,
                                          const std::string& option) {
    auto viewer =
        system.startViewer({"--frames", "1000000", "--timeout", std::to_string(seconds), option}, log);
    if (!waitUntil([&] { return fileText(log).find("display: ") != std::string::npos; }, 30s)) {
        throw std::runtime_error("the viewer saw no display:\n" + fileText(log));
    }
    return viewer;
}

void latency(E2eSystem& system, ScreenPainter& painter) {
    constexpr int changes = 60;
    // Far longer than a frame takes, so that the first frame after a change is the one showing it.
    constexpr auto spacing = 250ms;
    auto log = system.root / "latency.log";
    auto viewer = startViewer(system, log, static_cast<int>(changes * spacing / 1s) + 5, "--frame-times");
    std::vector<std::int64_t> painted;
    for (int change = 0; change < changes; ++change) {
        painter.paint(change % 2 ? 0x203040 : 0xd0c0b0);
        painted.push_back(nowNanoseconds());
        std::this_thread::sleep_for(spacing);
    }
    viewer->wait(40s);
    auto decoded = values(fileText(log), "frame-time");
    std::vector<double> milliseconds;
    for (std::size_t change = 0; change < painted.size(); ++change) {
        auto end = change + 1 < painted.size() ? painted[change + 1] : painted[change] + 1'000'000'000;
        auto first = std::find_if(decoded.begin(), decoded.end(), [&](double time) {
            return time > double(painted[change]) && time < double(end);
        });
        if (first != decoded.end()) {
            milliseconds.push_back((*first - double(painted[change])) / 1e6);
        }
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    if (milliseconds.empty()) {
        throw std::runtime_error("no change reached the viewer:\n" + fileText(log));
    }
    std::printf("screen change to decoded frame: median %.1f ms, p99 %.1f ms (%zu of %d changes seen)\n",
                milliseconds[milliseconds.size() / 2],
                milliseconds[std::min(milliseconds.size() - 1, milliseconds.size() * 99 / 100)],
                milliseconds.size(), changes);
}

void sustained(E2eSystem& system, ScreenPainter& painter, int seconds) {
    auto log = system.root / "sustained.log";
    auto viewer = startViewer(system, log, seconds, "--stats");
    auto host = system.hostPid();
    auto cpuBefore = cpuSeconds(host);
    auto memoryBefore = residentMegabytes(host);
    auto end = Clock::now() + std::chrono::seconds(seconds) - 1s;
    for (std::uint32_t colour = 0; Clock::now() < end; colour += 0x010203) {
        painter.paint(colour & 0xffffff);
        std::this_thread::sleep_for(8ms);
    }
    auto cpu = cpuSeconds(host) - cpuBefore;
    auto memory = residentMegabytes(host);
    viewer->wait(30s);
    auto output = fileText(log);
    auto frames = values(output, "frames");
    auto rate = values(output, "frame rate");
    if (frames.empty() || rate.empty() || frames[0] == 0) {
        throw std::runtime_error("the viewer gave no figures:\n" + output);
    }
    std::printf("sustained %d s: %.0f frames, %.1f frames per second\n", seconds, frames[0], rate[0]);
    std::printf("host CPU: %.2f ms per frame (%.0f%% of one core)\n", cpu * 1000 / frames[0],
                cpu * 100 / seconds);
    std::printf("host resident memory: %.1f MB at the start, %.1f MB after %d s\n", memoryBefore, memory,
                seconds);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        int seconds = argc > 1 ? std::stoi(argv[1]) : 60;
        E2eSystem system;
        ScreenPainter painter;
        latency(system, painter);
        sustained(system, painter, seconds);
    } catch (const std::exception& error) {
        std::cerr << "bench-e2e: " << error.what() << std::endl;
        return 1;
    }
}
