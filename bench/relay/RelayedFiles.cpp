#include "bench/relay/RelayedFiles.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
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

bool hasSize(const std::filesystem::path& file, std::uintmax_t size) {
    std::error_code error;
    return std::filesystem::file_size(file, error) == size && !error;
}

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
    start = Clock::now();
    system.host({"--accept-file"});
    if (!waitUntil([&] { return hasSize(received, size); }, 300s)) {
        throw std::runtime_error("the file did not reach the host:\n" + fileText(log));
    }
    figures.toHost = double(size) / secondsSince(start) / 1e6;
    start = Clock::now();
    system.host({"--send-file", copy.string()}, 300s);
    if (!waitUntil([&] { return hasSize(inbox / "copy.bin", size); }, 300s)) {
        throw std::runtime_error("the file did not reach the viewer:\n" + fileText(log));
    }
    figures.toViewer = double(size) / secondsSince(start) / 1e6;
    if (ended) {
        ended(viewer->pid());
    }
    viewer->wait(30s);
    return figures;
}

}  // namespace halvex::bench
