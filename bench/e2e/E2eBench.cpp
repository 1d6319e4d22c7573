// bench-e2e [SECONDS]: the whole path on this machine (a 1920×1080 Xvfb, the development service relaying,
// the headless host, halvex-viewer) over SECONDS (60 unless given) of a screen that keeps moving (a panning
// picture behind scrolling text, repainted 30 times a second): paint to decoded frame latency of every
// paint and host resident memory for each minute, that latency broken down by stage
// (from the verbose host's log and the viewer's packet times), frames per second, key frames and host CPU
// per frame for the whole run; then a viewer's pointer move to the X server, and a file each way
// through the relay beside a copy of the same file on disk.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "E2eSystem.h"
#include "bench/e2e/PointerWatch.h"
#include "bench/e2e/ViewerPackets.h"
#include "bench/media/MovingPicture.h"
#include "bench/relay/RelayedFiles.h"
#include "support/WaitUntil.h"

using namespace halvex::test;
using halvex::bench::MovingPicture;
using halvex::bench::PointerWatch;
using halvex::bench::RelayedFiles;
using halvex::bench::ViewerPacket;
using halvex::bench::viewerPackets;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int screenWidth = 1920;
constexpr int screenHeight = 1080;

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

// The times of one payload the host sent, from its debug line "Quadro N enviado, em ns do relógio
// monotônico: aviso A, captura B, …": the change noticed, the grab started and done, the cursor drawn,
// the conversion done, the frame handed to the encoder, encoded and sent.
struct HostFrame {
    std::int64_t number = 0;
    std::array<double, 8> times{};
};

std::vector<HostFrame> hostFrames(const std::filesystem::path& log) {
    static const std::regex line(
        R"(Quadro (\d+) enviado, em ns do relógio monotônico: aviso (\d+), captura (\d+), imagem (\d+), )"
        R"(cursor (\d+), conversão (\d+), entrega (\d+), codificação (\d+), envio (\d+)\.)");
    std::vector<HostFrame> frames;
    // The older half first, when the log has been rotated.
    auto text = fileText(log.string() + ".1") + fileText(log);
    for (auto match = std::sregex_iterator(text.begin(), text.end(), line); match != std::sregex_iterator();
         ++match) {
        HostFrame frame;
        frame.number = std::stoll((*match)[1]);
        for (std::size_t index = 0; index < frame.times.size(); ++index) {
            frame.times[index] = std::stod((*match)[index + 2]);
        }
        frames.push_back(frame);
    }
    return frames;
}

// Where the time of each probe went, from the paint request to its decoded picture.
constexpr std::array stageNames{
    "paint to grab start", "SHM grab",    "cursor composite", "NV12 conversion",
    "hand-off to encoder", "x264 encode", "Annex B and send", "transport to viewer",
    "viewer decode"};
using Stages = std::array<double, stageNames.size()>;

// A probe is one paint of the moving picture; its latency runs from just before the paint was asked for
// to the decoding of the first frame that noticed a change after that. Only the paint's last request,
// one copy to the screen, damages the screen, and each frame is grabbed after its notice.
struct Probe {
    double asked = 0;
    double latency = 0;
    Stages stages{};
};

std::vector<Probe> probes(const std::vector<MovingPicture::Paint>& paints,
                          const std::vector<HostFrame>& frames, const std::vector<ViewerPacket>& packets) {
    auto nanoseconds = [](Clock::time_point t) { return double(t.time_since_epoch().count()); };
    std::vector<Probe> found;
    auto frame = frames.begin();
    for (const auto& paint : paints) {
        frame = std::find_if(frame, frames.end(), [&](const HostFrame& candidate) {
            return candidate.times[0] >= nanoseconds(paint.asked);
        });
        if (frame == frames.end()) {
            break;
        }
        if (frame->number < 1 || std::size_t(frame->number) > packets.size()) {
            continue;
        }
        const auto& packet = packets[std::size_t(frame->number) - 1];
        if (!packet.decoded) {
            continue;
        }
        Probe probe;
        probe.asked = nanoseconds(paint.asked);
        const auto& t = frame->times;
        probe.stages[0] = t[1] - probe.asked;
        for (std::size_t index = 2; index < t.size(); ++index) {
            probe.stages[index - 1] = t[index] - t[index - 1];
        }
        probe.stages[7] = packet.received - t[7];
        probe.stages[8] = *packet.decoded - packet.received;
        for (auto& milliseconds : probe.stages) {
            milliseconds /= 1e6;
        }
        probe.latency = (*packet.decoded - probe.asked) / 1e6;
        found.push_back(probe);
    }
    return found;
}

void printStages(const std::vector<Probe>& found) {
    std::printf("stages of the probes' frames, median / p99 ms:\n");
    for (std::size_t index = 0; index < stageNames.size(); ++index) {
        std::vector<double> column;
        for (const auto& probe : found) {
            column.push_back(probe.stages[index]);
        }
        auto [median, p99] = medianAndP99(column);
        std::printf("  %-24s %6.2f / %6.2f\n", stageNames[index], median, p99);
    }
}

std::string load() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return "load average " + one + " " + five + " " + fifteen;
}

// One session for the whole run while the moving picture is repainted 30 times a second without a rest:
// every paint is a probe. Latency and host memory are reported per minute; the host's log and the
// viewer's times break the probes' latency down by stage.
void run(E2eSystem& system, int seconds) {
    auto log = system.root / "run.log";
    auto viewer = startViewer(system, log, seconds + 5);
    MovingPicture picture(screenWidth, screenHeight);
    auto host = system.hostPid();
    auto cpuBefore = cpuSeconds(host);
    std::vector<double> memory{residentMegabytes(host)};
    auto start = Clock::now();
    picture.start(std::chrono::nanoseconds(1000000000 / 30));
    while (Clock::now() - start < std::chrono::seconds(seconds)) {
        std::this_thread::sleep_for(1s);
        if (Clock::now() - start >= std::chrono::minutes(memory.size())) {
            memory.push_back(residentMegabytes(host));
        }
    }
    auto paints = picture.stop();
    auto cpu = cpuSeconds(host) - cpuBefore;
    memory.push_back(residentMegabytes(host));
    viewer->wait(30s);
    auto output = fileText(log);
    auto frames = values(output, "frames");
    auto rate = values(output, "frame rate");
    auto keys = values(output, "key frames");
    if (frames.empty() || rate.empty() || frames[0] == 0) {
        throw std::runtime_error("the viewer gave no figures:\n" + output.substr(0, 4000));
    }
    auto found = probes(paints, hostFrames(system.root / "home/.local/state/halvex-remote/halvex-remote.log"),
                        viewerPackets(output));
    if (found.empty()) {
        throw std::runtime_error("no probe's frame found in both the host's log and the viewer's");
    }
    std::printf("%dx%d, a moving picture repainted 30 times a second, %d s, %s\n", screenWidth, screenHeight,
                seconds, load().c_str());
    std::map<int, std::vector<double>> latencies;
    for (const auto& probe : found) {
        // The few paints of the run's last moments count in its last minute.
        auto minute =
            std::min(static_cast<int>((probe.asked - found.front().asked) / 60e9), (seconds - 1) / 60);
        latencies[minute].push_back(probe.latency);
    }
    for (auto& [minute, values] : latencies) {
        auto memoryAfter = memory[std::min<std::size_t>(minute + 1, memory.size() - 1)];
        auto [median, p99] = medianAndP99(values);
        std::printf(
            "minute %d: paint to decoded frame median %.1f ms, p99 %.1f ms (%zu probes), host memory "
            "%.1f MB\n",
            minute + 1, median, p99, values.size(), memoryAfter);
    }
    std::vector<double> all;
    for (const auto& probe : found) {
        all.push_back(probe.latency);
    }
    auto [median, p99] = medianAndP99(all);
    printStages(found);
    std::printf(
        "headline: %dx%d, paint to decoded through the relay p50 / p99 ms (%zu of %zu paints) | %.1f / %.1f "
        "| "
        "(no other system on this path) | -\n",
        screenWidth, screenHeight, found.size(), paints.size(), median, p99);
    std::printf("%d s: %.0f frames, %.1f frames per second, %.0f key frames (%.1f per second)\n", seconds,
                frames[0], rate[0], keys.empty() ? 0.0 : keys[0], keys.empty() ? 0.0 : keys[0] / seconds);
    std::printf("host CPU: %.2f ms per frame (%.0f%% of one core)\n", cpu * 1000 / frames[0],
                cpu * 100 / seconds);
    std::printf("host resident memory: %.1f MB at the start, %.1f MB at the end\n", memory.front(),
                memory.back());
}

// A `pointer` message from the viewer to the X server moving the pointer: each viewer sends its click
// in answer to the `display` message, printing when.
void input(E2eSystem& system) {
    constexpr int clicks = 20;
    PointerWatch watch;
    std::vector<double> milliseconds;
    for (int click = 0; click < clicks; ++click) {
        auto at = std::to_string(100 + click * 37 % 1000) + "," + std::to_string(100 + click * 23 % 600);
        auto run = system.viewer({"--frames", "1", "--frame-times", "--click", at}, 30s);
        auto sent = values(run.output, "input-time");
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
        "file of %zu MB through the relay: viewer to host %.1f MB/s, host to viewer %.1f MB/s (from the "
        "command that starts it: %.1f, %.1f MB/s); copy on disk %.1f MB/s (ratios %.3f, %.3f)\n",
        size >> 20, figures.toHost, figures.toViewer, figures.toHostCommand, figures.toViewerCommand,
        figures.copy, figures.toHost / figures.copy, figures.toViewer / figures.copy);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // The viewer keeps a session for an hour at most, its own time-out included.
        int seconds = std::min(argc > 1 ? std::stoi(argv[1]) : 60, 3595);
        E2eSystem system(false, {"--verbose"}, screenWidth, screenHeight);
        run(system, seconds);
        input(system);
        files(system);
    } catch (const std::exception& error) {
        std::cerr << "bench-e2e: " << error.what() << std::endl;
        return 1;
    }
}
