#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/relay/LoopbackCapture.h"

namespace halvex::bench {

// The four connections a relayed session crosses, as the capture saw them: the viewer's TLS client to its
// bridge, the bridge's WebSocket to the service, the service's WebSocket to the host, the host's tunnel to
// its session listener.
struct RelayPath {
    const LoopbackCapture::Connection* viewerLocal = nullptr;
    const LoopbackCapture::Connection* viewerRelay = nullptr;
    const LoopbackCapture::Connection* hostRelay = nullptr;
    const LoopbackCapture::Connection* hostLocal = nullptr;

    // Picks them out of `connections` by the ports each program held during the session; a connection
    // not found stays null.
    static RelayPath find(const std::vector<LoopbackCapture::Connection>& connections,
                          std::uint16_t servicePort, const std::vector<std::uint16_t>& viewerPorts,
                          const std::vector<std::uint16_t>& hostPorts);
    bool complete() const { return viewerLocal && viewerRelay && hostRelay && hostLocal; }
};

// Where each stop-and-wait round of a file transfer spent its time, stage by stage: the chunk from its
// sender across each party to the receiver, the acknowledgement back, and the sender's turn to the next
// chunk. Times in microseconds.
struct RelayRounds {
    struct Stage {
        std::string name;
        std::vector<double> microseconds;
    };
    std::vector<Stage> stages;
    std::size_t rounds = 0;

    // The rounds of the file sent to the host (`toHost`) or to the viewer.
    static RelayRounds of(const RelayPath& path, bool toHost);
    // One line a stage, p50 and p99, and the file rate the median round allows.
    std::string table(std::size_t chunkBytes) const;
};

}  // namespace halvex::bench
