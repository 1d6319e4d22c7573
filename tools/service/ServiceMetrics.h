#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halvex::service {

// The service's counters, and the page in the Prometheus text format that shows them with its gauges.
struct ServiceMetrics {
    // The load of one thread: a connection thread, or the state's.
    struct Thread {
        std::string name;
        double busySeconds = 0;
        // None for the state's thread, which serves no connection itself.
        std::optional<std::size_t> connections;
    };
    struct Gauges {
        std::size_t connections = 0;
        std::size_t presence = 0;
        std::size_t sessions = 0;
        std::vector<Thread> threads;
    };
    // A node sharing a PostgreSQL database: its connection's state and history.
    struct Database {
        bool listening = false;
        bool ready = false;
        std::uint64_t connections = 0;
        std::uint64_t failures = 0;
    };

    std::map<unsigned, std::uint64_t> requestsByStatus;
    // Counted on the connection threads.
    std::atomic<std::uint64_t> refusedConnections{0};
    std::atomic<std::uint64_t> relayedBytes{0};
    std::uint64_t sweptCodes = 0;
    std::uint64_t sweptAccessTokens = 0;
    std::uint64_t sweptSignInPages = 0;

    // Upper bounds in seconds of the request latency histogram's buckets; the last one counts all.
    static constexpr std::array<double, 10> latencyBounds{0.001, 0.0025, 0.005, 0.01, 0.025,
                                                          0.05,  0.1,    0.25,  1.0,  5.0};
    std::array<std::uint64_t, latencyBounds.size() + 1> latencyBuckets{};
    double latencySum = 0;
    // Counts a plain request that took `seconds` from its last byte read to its answer.
    void observe(double seconds);

    std::string page(const Gauges& gauges, const std::optional<Database>& database = std::nullopt) const;

  private:
    // The busy time and connections of each thread.
    static void threadsPart(std::string& page, const std::vector<Thread>& threads);
    // The request latency histogram.
    void latencyPart(std::string& page) const;
};

}  // namespace halvex::service
