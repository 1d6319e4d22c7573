#include "bench/relay/RelayRounds.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>

namespace halvex::bench {

namespace {

using Connection = LoopbackCapture::Connection;
using Segment = LoopbackCapture::Segment;

bool holds(const std::vector<std::uint16_t>& ports, std::uint16_t port) {
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

std::uint64_t bytesOf(const Connection& connection) {
    auto last = [](const LoopbackCapture::Direction& direction) {
        return direction.segments.empty() ? 0 : direction.segments.back().end;
    };
    return last(connection.toServer) + last(connection.toClient);
}

// One direction of one connection on the path, its offsets in the bytes both TLS ends see: all bytes of
// a plain connection, the binary payload of a WebSocket.
struct Leg {
    const std::vector<Segment>* segments = nullptr;
    bool webSocket = false;

    std::uint64_t end(const Segment& segment) const { return webSocket ? segment.binaryEnd : segment.end; }
    // When the byte at `offset` crossed, or -1 if it never did.
    std::int64_t crossing(std::uint64_t offset) const {
        auto found = std::upper_bound(
            segments->begin(), segments->end(), offset,
            [this](std::uint64_t value, const Segment& segment) { return value < end(segment); });
        return found == segments->end() ? -1 : found->nanoseconds;
    }
};

// A party's connection to the next one, both ways: `data` carries the file, `back` its acknowledgements.
struct Hop {
    Leg data;
    Leg back;
};

Hop hopOf(const Connection& connection, bool webSocket, bool dataToServer) {
    const auto& toServer = connection.toServer.segments;
    const auto& toClient = connection.toClient.segments;
    return dataToServer ? Hop{{&toServer, webSocket}, {&toClient, webSocket}}
                        : Hop{{&toClient, webSocket}, {&toServer, webSocket}};
}

// A chunk as it leaves its sender: its bytes [begin, end) and when the first and the last left.
struct Chunk {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;
};

// The sender's bursts between two acknowledgements that arrived on its own connection; those smaller
// than a whole chunk (the offer's answer, the last piece of the file) are left out.
std::vector<Chunk> chunksOf(const Hop& hop) {
    constexpr std::uint64_t wholeChunk = 100'000;
    std::vector<Chunk> chunks;
    std::optional<Chunk> current;
    std::uint64_t previousEnd = 0;
    auto acknowledgement = hop.back.segments->begin();
    auto finish = [&] {
        if (current && current->end - current->begin >= wholeChunk) {
            chunks.push_back(*current);
        }
        current.reset();
    };
    for (const auto& segment : *hop.data.segments) {
        bool acknowledged = false;
        while (acknowledgement != hop.back.segments->end() &&
               acknowledgement->nanoseconds <= segment.nanoseconds) {
            acknowledged = true;
            ++acknowledgement;
        }
        if (acknowledged) {
            finish();
        }
        if (!current) {
            current = Chunk{previousEnd, 0, segment.nanoseconds, 0};
        }
        current->end = hop.data.end(segment);
        current->last = segment.nanoseconds;
        previousEnd = current->end;
    }
    finish();
    return chunks;
}

}  // namespace

RelayPath RelayPath::find(const std::vector<Connection>& connections, std::uint16_t servicePort,
                          const std::vector<std::uint16_t>& viewerPorts,
                          const std::vector<std::uint16_t>& hostPorts) {
    RelayPath path;
    auto keep = [](const Connection*& chosen, const Connection& candidate) {
        if (!chosen || bytesOf(candidate) > bytesOf(*chosen)) {
            chosen = &candidate;
        }
    };
    for (const auto& connection : connections) {
        bool viewerClient = holds(viewerPorts, connection.clientPort);
        bool hostClient = holds(hostPorts, connection.clientPort);
        if (connection.serverPort == servicePort) {
            if (viewerClient) {
                keep(path.viewerRelay, connection);
            } else if (hostClient) {
                keep(path.hostRelay, connection);
            }
        } else if (viewerClient && holds(viewerPorts, connection.serverPort)) {
            keep(path.viewerLocal, connection);
        } else if (hostClient && holds(hostPorts, connection.serverPort)) {
            keep(path.hostLocal, connection);
        }
    }
    return path;
}

RelayRounds RelayRounds::of(const RelayPath& path, bool toHost) {
    // From the sender on: the viewer's TLS client writes to its bridge and the tunnel to the listener
    // (client to server); the service writes to the host's relay socket (server to client).
    std::vector<Hop> hops{hopOf(*path.viewerLocal, false, true), hopOf(*path.viewerRelay, true, true),
                          hopOf(*path.hostRelay, true, false), hopOf(*path.hostLocal, false, true)};
    std::vector<std::string> parties{"viewer bridge", "service", "host tunnel"};
    std::string sender = "viewer";
    std::string receiver = "host";
    if (!toHost) {
        std::reverse(hops.begin(), hops.end());
        std::reverse(parties.begin(), parties.end());
        for (auto& hop : hops) {
            std::swap(hop.data, hop.back);
        }
        std::swap(sender, receiver);
    }
    RelayRounds rounds;
    rounds.stages.push_back({sender + " writes the chunk", {}});
    for (const auto& party : parties) {
        rounds.stages.push_back({"chunk through " + party, {}});
    }
    rounds.stages.push_back({receiver + ": chunk to acknowledgement", {}});
    for (auto party = parties.rbegin(); party != parties.rend(); ++party) {
        rounds.stages.push_back({"acknowledgement through " + *party, {}});
    }
    rounds.stages.push_back({sender + ": acknowledgement to next chunk", {}});
    rounds.stages.push_back({"round", {}});

    auto chunks = chunksOf(hops.front());
    for (std::size_t index = 0; index + 1 < chunks.size(); ++index) {
        const auto& chunk = chunks[index];
        const auto& next = chunks[index + 1];
        if (next.begin != chunk.end) {
            continue;
        }
        // The times a chunk's last byte, then its acknowledgement's, crossed each connection.
        std::vector<std::int64_t> times{chunk.first, chunk.last};
        for (std::size_t hop = 1; hop < hops.size(); ++hop) {
            times.push_back(hops[hop].data.crossing(chunk.end - 1));
        }
        const auto& answers = *hops.back().back.segments;
        auto answer = std::lower_bound(
            answers.begin(), answers.end(), times.back(),
            [](const Segment& segment, std::int64_t time) { return segment.nanoseconds < time; });
        if (answer == answers.end() || times.back() < 0) {
            continue;
        }
        auto acknowledged = hops.back().back.end(*answer) - 1;
        times.push_back(answer->nanoseconds);
        for (auto hop = hops.size() - 1; hop-- > 0;) {
            times.push_back(hops[hop].back.crossing(acknowledged));
        }
        times.push_back(next.first);
        bool ordered = std::is_sorted(times.begin(), times.end()) && times[1] >= 0;
        if (!ordered) {
            continue;
        }
        for (std::size_t stage = 0; stage + 1 < times.size(); ++stage) {
            rounds.stages[stage].microseconds.push_back(double(times[stage + 1] - times[stage]) / 1e3);
        }
        rounds.stages.back().microseconds.push_back(double(next.first - chunk.first) / 1e3);
        ++rounds.rounds;
    }
    return rounds;
}

std::string RelayRounds::table(std::size_t chunkBytes) const {
    std::string text;
    char line[160];
    for (auto stage : stages) {
        if (stage.microseconds.empty()) {
            continue;
        }
        std::sort(stage.microseconds.begin(), stage.microseconds.end());
        auto& values = stage.microseconds;
        std::snprintf(line, sizeof line, "  %-44s p50 %8.1f us  p99 %8.1f us\n", stage.name.c_str(),
                      values[values.size() / 2],
                      values[std::min(values.size() - 1, values.size() * 99 / 100)]);
        text += line;
    }
    if (rounds > 0) {
        auto round = stages.back().microseconds;
        std::sort(round.begin(), round.end());
        std::snprintf(line, sizeof line, "  %zu rounds; the median round moves %.1f MB/s of file data\n",
                      rounds, double(chunkBytes) / round[round.size() / 2]);
        text += line;
    }
    return text;
}

}  // namespace halvex::bench
