#include "bench/relay/RelayedFiles.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/WaitUntil.h"

namespace halvex::bench {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using test::fileText;
using test::waitUntil;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A received file as it grows, first under a partial name somewhere below `partials` and then moved into
// place: when its first bytes, then all of them, were in place.
struct Arrival {
    std::filesystem::path file;
    std::filesystem::path partials;
    Clock::time_point start = Clock::now();
    std::optional<Clock::time_point> first;
    std::uintmax_t firstSize = 0;
    Clock::time_point whole;

    std::uintmax_t written() const {
        std::error_code error;
        auto length = std::filesystem::file_size(file, error);
        if (!error) {
            return length;
        }
        std::uintmax_t largest = 0;
        for (std::filesystem::recursive_directory_iterator entry(partials, error), end;
             !error && entry != end; entry.increment(error)) {
            std::error_code ignored;
            if (entry->is_regular_file(ignored)) {
                largest = std::max(largest, entry->file_size(ignored));
            }
        }
        return largest;
    }
    // Polled until it is true.
    bool complete(std::uintmax_t size) {
        auto now = Clock::now();
        auto length = written();
        if (!first && length > 0) {
            first = now;
            firstSize = length;
        }
        whole = now;
        return length == size && std::filesystem::exists(file);
    }
    double transferRate(std::uintmax_t size) const {
        return double(size - firstSize) / std::chrono::duration<double>(whole - *first).count() / 1e6;
    }
    double commandRate(std::uintmax_t size) const {
        return double(size) / std::chrono::duration<double>(whole - start).count() / 1e6;
    }
};

}  // namespace

RelayedFiles RelayedFiles::exchange(test::E2eSystem& system, std::size_t size,
                                    const std::function<void(pid_t viewer)>& connected,
                                    const std::function<void(pid_t viewer)>& ended) {
    auto source = system.root / "bench.bin";
    {
        std::mt19937_64 generator(size);
        std::vector<std::uint64_t> words(size / sizeof(std::uint64_t));
        for (auto& word : words) {
            word = generator();
        }
        std::ofstream(source, std::ios::binary)
            .write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(size));
    }
    RelayedFiles figures;
    auto copy = system.root / "copy.bin";
    auto start = Clock::now();
    std::filesystem::copy_file(source, copy);
    figures.copy = double(size) / secondsSince(start) / 1e6;

    auto inbox = system.root / "inbox";
    std::filesystem::create_directories(inbox);
    auto log = system.root / "files.log";
    auto viewer = system.startViewer(
        {"--send-file", source.string(), "--accept-files", inbox.string(), "--timeout", "300"}, log);
    if (!system.hostPrinted("file-offer: bench.bin " + std::to_string(size), 60s)) {
        throw std::runtime_error("the host saw no offer:\n" + fileText(log));
    }
    if (connected) {
        connected(viewer->pid());
    }
    auto received = system.root / "home/Downloads/Halvex Remote/bench.bin";
    // The command runs beside the watch on the file, so that the first chunk is seen when it lands.
    auto transfer = [&](std::vector<std::string> command, const std::filesystem::path& file,
                        const std::filesystem::path& partials, const char* failure) {
        Arrival arrival;
        arrival.file = file;
        arrival.partials = partials;
        std::thread running([&] { system.host(command, 300s); });
        bool arrived = waitUntil([&] { return arrival.complete(size); }, 300s);
        running.join();
        if (!arrived || !arrival.first || arrival.whole == *arrival.first) {
            throw std::runtime_error(failure + fileText(log));
        }
        return arrival;
    };
    auto toHost = transfer({"--accept-file"}, received, system.root / "home/Downloads",
                           "the file did not reach the host:\n");
    figures.toHost = toHost.transferRate(size);
    figures.toHostCommand = toHost.commandRate(size);
    auto toViewer = transfer({"--send-file", copy.string()}, inbox / "copy.bin", inbox,
                             "the file did not reach the viewer:\n");
    figures.toViewer = toViewer.transferRate(size);
    figures.toViewerCommand = toViewer.commandRate(size);
    if (ended) {
        ended(viewer->pid());
    }
    viewer->wait(30s);
    return figures;
}

}  // namespace halvex::bench
