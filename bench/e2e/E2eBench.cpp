// bench-e2e [SECONDS]: the whole path on this machine (Xvfb, the development service relaying, the
// headless host, halvex-viewer) over SECONDS (60 unless given) of a screen that keeps moving: screen change
// to decoded frame latency and host resident memory for each minute, that latency broken down by stage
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
#include <numeric>
#include <optional>
#include <regex>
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

// One `video` packet at the viewer, in the order the host sent them: when it arrived and, when it gave a
// picture, when that was decoded.
struct ViewerPacket {
    double received = 0;
    std::optional<double> decoded;
};

std::vector<ViewerPacket> viewerPackets(const std::string& output) {
    std::vector<ViewerPacket> packets;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("frame-received: ", 0) == 0) {
            packets.push_back({std::stod(line.substr(16)), std::nullopt});
        } else if (line.rfind("frame-time: ", 0) == 0 && !packets.empty()) {
            packets.back().decoded = std::stod(line.substr(12));
        }
    }
    return packets;
}

// Where the time of each probe went, from its change on the screen to its decoded picture.
constexpr std::array stageNames{
    "drawn to damage noticed", "noticed to grab",     "SHM grab",    "cursor composite",
    "NV12 conversion",         "hand-off to encoder", "x264 encode", "Annex B and send",
    "transport to viewer",     "viewer decode"};

struct Probe {
    // Before and after the paint's round trip: the change is on the screen by `drawn`.
    double painting = 0;
    double drawn = 0;
};

// Each probe's stages, for those whose frame the host's log and the viewer's both show.
std::vector<std::array<double, stageNames.size()>> stages(const std::vector<Probe>& probes,
                                                          const std::vector<HostFrame>& frames,
                                                          const std::vector<ViewerPacket>& packets,
                                                          double window) {
    std::vector<std::array<double, stageNames.size()>> found;
    for (const auto& probe : probes) {
        // The first frame noticing a change once the paint began is the probe's: the screen was still before.
        auto frame = std::find_if(frames.begin(), frames.end(), [&](const HostFrame& candidate) {
            return candidate.times[0] >= probe.painting;
        });
        if (frame == frames.end() || frame->times[0] > probe.drawn + window || frame->number < 1 ||
            std::size_t(frame->number) > packets.size()) {
            continue;
        }
        const auto& packet = packets[std::size_t(frame->number) - 1];
        if (!packet.decoded) {
            continue;
        }
        std::array<double, stageNames.size()> stage{};
        const auto& t = frame->times;
        stage[0] = t[0] - probe.drawn;
        for (std::size_t index = 1; index < t.size(); ++index) {
            stage[index] = t[index] - t[index - 1];
        }
        stage[8] = packet.received - t[7];
        stage[9] = *packet.decoded - packet.received;
        for (auto& milliseconds : stage) {
            milliseconds /= 1e6;
        }
        found.push_back(stage);
    }
    return found;
}

void printStages(const std::vector<std::array<double, stageNames.size()>>& found, std::size_t probes) {
    if (found.empty()) {
        std::printf("stages: no probe's frame found in both the host's log and the viewer's\n");
        return;
    }
    std::printf("stages of the probes' frames, median / p99 ms (%zu of %zu probes):\n", found.size(), probes);
    std::vector<double> totals;
    for (const auto& stage : found) {
        totals.push_back(std::accumulate(stage.begin(), stage.end(), 0.0));
    }
    for (std::size_t index = 0; index < stageNames.size(); ++index) {
        std::vector<double> column;
        for (const auto& stage : found) {
            column.push_back(stage[index]);
        }
        auto [median, p99] = medianAndP99(column);
        std::printf("  %-24s %6.2f / %6.2f\n", stageNames[index], median, p99);
    }
    auto [median, p99] = medianAndP99(totals);
    std::printf("  %-24s %6.2f / %6.2f\n", "drawn to decoded", median, p99);
}

// One session for the whole run. Each second the screen moves for most of it (a change every 8 ms), then
// rests, then changes once more: the first frame decoded after that last change is the one showing it,
// so its delay is the latency at that moment of the run. Latency and host memory are reported per minute;
// the host's log and the viewer's times break the probes' latency down by stage.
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
    std::vector<Probe> probes;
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
        Probe probe;
        probe.painting = double(nowNanoseconds());
        painter.paint(probes.size() % 2 ? 0x203040 : 0xd0c0b0);
        probe.drawn = double(nowNanoseconds());
        probes.push_back(probe);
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
    for (const auto& probe : probes) {
        int minute = static_cast<int>((probe.drawn - probes.front().drawn) / 60e9);
        ++probed[minute];
        auto first = std::lower_bound(decoded.begin(), decoded.end(), probe.drawn);
        if (first != decoded.end() &&
            *first < probe.drawn + double(std::chrono::nanoseconds(window).count())) {
            latencies[minute].push_back((*first - probe.drawn) / 1e6);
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
    printStages(stages(probes, hostFrames(system.root / "home/.local/state/halvex-remote/halvex-remote.log"),
                       viewerPackets(output), double(std::chrono::nanoseconds(window).count())),
                probes.size());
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
        E2eSystem system(false, {"--verbose"});
        ScreenPainter painter;
        run(system, painter, seconds);
        input(system);
        files(system);
    } catch (const std::exception& error) {
        std::cerr << "bench-e2e: " << error.what() << std::endl;
        return 1;
    }
}
