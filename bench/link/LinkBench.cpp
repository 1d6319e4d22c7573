// bench-link [SECONDS] [host|viewer|both]: the whole path on this machine (Xvfb, the development service,
// the headless host, halvex-viewer) with a shaping relay in front of the service, on the host's leg or the
// viewer's, for the links of a home connection: unlimited, 8 Mbit/s 20 ms RTT, 4/40, 2/60, 1/100, SECONDS
// each (20 unless given). The capture bench's moving picture, repainted every 16 ms; latency is from
// each paint to the first decoded frame grabbed after it. Then a 10 s dip from 8 to 1 Mbit/s and back on
// the host's leg, and a 4 MB file from the host during a session at 4 Mbit/s.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "E2eSystem.h"
#include "bench/e2e/ViewerPackets.h"
#include "bench/media/MovingPicture.h"
#include "support/WaitUntil.h"

using namespace halvex::test;
using halvex::bench::MovingPicture;
using halvex::bench::ViewerPacket;
using halvex::bench::viewerPackets;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int screenWidth = 1280;
constexpr int screenHeight = 800;

constexpr std::size_t hostRule = 0;
constexpr std::size_t viewerRule = 1;
const std::string hostPrefix = "GET /halvex-remote/v1/session/";
const std::string viewerPrefix = "GET /halvex-remote/v1/join/";

struct Profile {
    const char* name;
    std::int64_t bitsPerSecond;
    int rttMilliseconds;
};

constexpr Profile unlimited{"unlimited", 0, 0};
constexpr std::array<Profile, 4> profiles{{{"8 Mbit/s 20 ms", 8'000'000, 20},
                                           {"4 Mbit/s 40 ms", 4'000'000, 40},
                                           {"2 Mbit/s 60 ms", 2'000'000, 60},
                                           {"1 Mbit/s 100 ms", 1'000'000, 100}}};

ShapingRelay::Link linkOf(const Profile& profile) {
    return {profile.bitsPerSecond, std::chrono::microseconds(profile.rttMilliseconds * 500), 64 * 1024};
}

double now() {
    return double(std::chrono::nanoseconds(Clock::now().time_since_epoch()).count());
}

double percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(double(values.size()) * share))];
}

// The bytes the host's own sockets hold, sent or received and not yet taken, from /proc: each socket's
// send queue (not yet acknowledged) and receive queue (not yet read).
std::int64_t hostQueued(pid_t pid) {
    std::set<std::string> inodes;
    auto folder = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        auto target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.rfind("socket:[", 0) == 0) {
            inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    std::int64_t total = 0;
    for (const char* table : {"tcp", "tcp6"}) {
        std::ifstream input("/proc/" + std::to_string(pid) + "/net/" + table);
        std::string line;
        std::getline(input, line);
        while (std::getline(input, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                inode;
            if (inodes.contains(inode)) {
                auto colon = queues.find(':');
                total += std::stoll(queues.substr(0, colon), nullptr, 16) +
                         std::stoll(queues.substr(colon + 1), nullptr, 16);
            }
        }
    }
    return total;
}

// When each sent frame's grab began, from the verbose host's lines of its latest session, in order: the
// session rebuilds its capture when the picture's size changes, and each capture counts from 1.
std::vector<double> grabTimes(const std::filesystem::path& log) {
    auto text = fileText(log.string() + ".1") + fileText(log);
    auto first = text.rfind("Pedido para acordar o monitor");
    std::vector<double> times;
    if (first == std::string::npos) {
        return times;
    }
    static const std::regex line(
        R"(Quadro \d+ enviado, em ns do relógio monotônico: aviso \d+, captura (\d+),)");
    for (auto match = std::sregex_iterator(text.begin() + std::ptrdiff_t(first), text.end(), line);
         match != std::sregex_iterator(); ++match) {
        times.push_back(std::stod((*match)[1]));
    }
    return times;
}

// The host log's link line, the last one of the run: "Enlace: estimativa …".
std::string lastLinkLine(const std::filesystem::path& log) {
    auto text = fileText(log);
    auto at = text.rfind("Enlace: ");
    return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
}

struct Run {
    // Paint time and its latency in ms; a paint never shown has none.
    std::vector<std::pair<double, std::optional<double>>> latencies;
    std::vector<ViewerPacket> packets;
    std::vector<std::int64_t> queued;
    double start = 0;
    double seconds = 0;
    std::string output;
    std::string linkLine;
};

// One viewer session of `seconds` with the picture moving all along; `during` runs once a second with
// the seconds elapsed.
Run session(E2eSystem& system, int seconds, const std::vector<std::string>& viewerOptions = {},
            const std::function<void(int)>& during = {}) {
    auto log = system.root / "link-run.log";
    std::vector<std::string> options{"--frames", "1000000",      "--timeout", std::to_string(seconds + 3),
                                     "--stats",  "--frame-times"};
    options.insert(options.end(), viewerOptions.begin(), viewerOptions.end());
    auto viewer = system.startViewer(options, log);
    if (!waitUntil([&] { return fileText(log).find("display: ") != std::string::npos; }, 30s)) {
        throw std::runtime_error("the viewer saw no display:\n" + fileText(log));
    }
    MovingPicture picture(screenWidth, screenHeight);
    Run run;
    std::vector<double> paints;
    std::atomic<bool> painting = true;
    std::thread sampler([&] {
        while (painting) {
            run.queued.push_back(hostQueued(system.hostPid()));
            std::this_thread::sleep_for(100ms);
        }
    });
    run.start = now();
    auto end = Clock::now() + std::chrono::seconds(seconds);
    auto next = Clock::now();
    int second = 0;
    while (Clock::now() < end) {
        auto painted = picture.paint(int(paints.size()));
        paints.push_back(double(std::chrono::nanoseconds(painted.drawn.time_since_epoch()).count()));
        next += 16ms;
        std::this_thread::sleep_until(next);
        if (during && now() - run.start >= double(second + 1) * 1e9) {
            during(++second);
        }
    }
    painting = false;
    sampler.join();
    run.seconds = seconds;
    viewer->wait(30s);
    run.output = fileText(log);
    run.packets = viewerPackets(run.output);
    auto hostLog = system.root / "home/.local/state/halvex-remote/halvex-remote.log";
    auto grabs = grabTimes(hostLog);
    run.linkLine = lastLinkLine(hostLog);
    for (double paint : paints) {
        auto frame = std::lower_bound(grabs.begin(), grabs.end(), paint);
        std::optional<double> latency;
        // The frame grabbed first after the paint shows it, once it is decoded.
        for (auto index = std::size_t(frame - grabs.begin());
             index < std::min(grabs.size(), run.packets.size()); ++index) {
            if (run.packets[index].decoded) {
                latency = (*run.packets[index].decoded - paint) / 1e6;
                break;
            }
        }
        run.latencies.emplace_back(paint, latency);
    }
    return run;
}

// Latencies of the paints between `from` and `to` seconds into the run.
std::vector<double> window(const Run& run, double from, double to) {
    std::vector<double> found;
    for (auto [paint, latency] : run.latencies) {
        double at = (paint - run.start) / 1e9;
        if (at >= from && at < to && latency) {
            found.push_back(*latency);
        }
    }
    return found;
}

void report(const std::string& name, const Run& run) {
    std::printf("%s\n  latency p50/p95 ms per 5 s:", name.c_str());
    for (double from = 0; from < run.seconds; from += 5) {
        auto slice = window(run, from, from + 5);
        std::printf(" %.0f/%.0f", percentile(slice, 0.5), percentile(slice, 0.95));
    }
    auto all = window(run, 0, run.seconds);
    std::size_t unseen = run.latencies.size() - all.size();
    double bytes = 0;
    std::size_t keys = 0;
    double first = run.packets.empty() ? 0 : run.packets.front().received;
    double last = run.packets.empty() ? 0 : run.packets.back().received;
    for (const auto& packet : run.packets) {
        bytes += packet.size;
        keys += packet.key;
    }
    double span = std::max(1e-9, (last - first) / 1e9);
    std::printf(
        "\n  whole run: p50 %.0f ms, p95 %.0f ms, max %.0f ms (%zu paints, %zu never shown); %.1f fps, "
        "%.2f Mbit/s, key frames %.1f%% of frames; host socket queues p95 %.0f KB, max %.0f KB\n",
        percentile(all, 0.5), percentile(all, 0.95), percentile(all, 1.0), run.latencies.size(), unseen,
        double(run.packets.size()) / span, bytes * 8 / span / 1e6,
        run.packets.empty() ? 0.0 : 100.0 * double(keys) / double(run.packets.size()),
        percentile({run.queued.begin(), run.queued.end()}, 0.95) / 1024,
        percentile({run.queued.begin(), run.queued.end()}, 1.0) / 1024);
    if (run.output.find("end: ") != std::string::npos) {
        auto at = run.output.find("end: ");
        std::printf("  session ended: %s\n", run.output.substr(at, run.output.find('\n', at) - at).c_str());
    }
    // The picture's sizes in order, each from the `display` message that told it.
    std::string sizes;
    static const std::regex displayLine("display: ([0-9]+x[0-9]+)");
    for (auto match = std::sregex_iterator(run.output.begin(), run.output.end(), displayLine);
         match != std::sregex_iterator(); ++match) {
        sizes += (sizes.empty() ? "" : ", ") + (*match)[1].str();
    }
    std::printf("  picture: %s\n", sizes.c_str());
    if (!run.linkLine.empty()) {
        std::printf("  host: %s\n", run.linkLine.c_str());
    }
    std::fflush(stdout);
}

void shape(E2eSystem& system, std::size_t rule, const Profile& profile) {
    system.links->setLink(hostRule, linkOf(unlimited));
    system.links->setLink(viewerRule, linkOf(unlimited));
    system.links->setLink(rule, linkOf(profile));
}

void dip(E2eSystem& system, int seconds) {
    constexpr Profile fast = profiles[0];
    shape(system, hostRule, fast);
    auto run = session(system, seconds + 20, {}, [&](int second) {
        if (second == seconds / 2) {
            system.links->setRate(hostRule, 1'000'000);
        } else if (second == seconds / 2 + 10) {
            system.links->setRate(hostRule, fast.bitsPerSecond);
        }
    });
    report("dip on the host's leg: 8 Mbit/s 20 ms, 1 Mbit/s from " + std::to_string(seconds / 2) + " s to " +
               std::to_string(seconds / 2 + 10) + " s, then 8 again",
           run);
    double back = seconds / 2 + 10;
    std::printf("  after the link is back, p95 per 250 ms:");
    std::optional<double> settled;
    for (double from = back; from < back + 5; from += 0.25) {
        auto p95 = percentile(window(run, from, from + 0.25), 0.95);
        std::printf(" %.0f", p95);
        if (p95 < 100 && !settled) {
            settled = from + 0.25 - back;
        } else if (p95 >= 100) {
            settled.reset();
        }
    }
    std::printf("\n  under 100 ms for good %s\n",
                settled
                    ? ("from " + std::to_string(*settled).substr(0, 4) + " s after the link is back").c_str()
                    : "not within 5 s");
}

void file(E2eSystem& system, int seconds) {
    constexpr std::size_t size = 4u << 20;
    constexpr Profile link = profiles[1];
    shape(system, hostRule, link);
    auto inbox = system.root / "inbox";
    auto source = randomFile(system.root / "link.bin", size);
    std::filesystem::remove(inbox / "link.bin");
    double offered = 0;
    std::atomic<double> arrived = 0;
    std::atomic<bool> watching = true;
    // The viewer prints its line once the last chunk is written.
    std::thread watch([&] {
        while (watching && arrived == 0) {
            if (fileText(system.root / "link-run.log").find("file received: ") != std::string::npos) {
                arrived = now();
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    auto run = session(system, seconds, {"--accept-files", inbox.string()}, [&](int second) {
        if (second == 3) {
            offered = now();
            system.host({"--send-file", source.string()});
        }
    });
    watching = false;
    watch.join();
    report("file of 4 MB from the host during a session, host's leg at 4 Mbit/s 40 ms", run);
    double until = arrived > 0 ? (arrived - run.start) / 1e9 : run.seconds;
    std::printf("  video during the transfer: p50 %.0f ms, p95 %.0f ms\n",
                percentile(window(run, 3, until), 0.5), percentile(window(run, 3, until), 0.95));
    if (arrived == 0) {
        auto there =
            std::filesystem::exists(inbox / "link.bin") ? std::filesystem::file_size(inbox / "link.bin") : 0;
        std::printf("  file: not arrived %d s after the command (%.1f of 4 MB there)\n", seconds - 3,
                    double(there) / (1 << 20));
        return;
    }
    double transfer = (arrived - offered) / 1e9;
    std::printf("  file: %.1f s from the command to the whole file, %.2f Mbit/s\n", transfer,
                double(size) * 8 / transfer / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        int seconds = argc > 1 ? std::max(5, std::stoi(argv[1])) : 20;
        std::string legs = argc > 2 ? argv[2] : "both";
        E2eSystem system(false, {"--verbose"}, screenWidth, screenHeight,
                         {{hostPrefix, linkOf(unlimited)}, {viewerPrefix, linkOf(unlimited)}});
        std::printf(
            "bench-link: %d s per link; relay queue 64 KB each way, the RTT split evenly between the "
            "directions; screen 1280x800 repainted every 16 ms\n",
            seconds);
        shape(system, hostRule, unlimited);
        report("unlimited", session(system, seconds));
        for (auto [rule, leg] : {std::pair{hostRule, "host"}, std::pair{viewerRule, "viewer"}}) {
            if (legs != "both" && legs != leg) {
                continue;
            }
            for (const auto& profile : profiles) {
                shape(system, rule, profile);
                report(std::string(leg) + "'s leg, " + profile.name, session(system, seconds));
            }
        }
        dip(system, seconds);
        file(system, std::max(seconds, 30));
    } catch (const std::exception& error) {
        std::cerr << "bench-link: " << error.what() << std::endl;
        return 1;
    }
}
