// bench-relay-path: a 64 MB file each way between halvex-viewer and the headless host through the
// development service, with every loopback segment captured: for each stop-and-wait round, when the chunk
// and then its acknowledgement crossed each party (viewer, its relay bridge, the service, the host's
// tunnel, the host), p50 and p99 per stage. Needs root or CAP_NET_RAW for the capture.
#include <cstdio>
#include <iostream>

#include "app/files/FileChunk.h"
#include "bench/relay/LoopbackCapture.h"
#include "bench/relay/RelayRounds.h"
#include "bench/relay/RelayedFiles.h"

using halvex::bench::LoopbackCapture;
using halvex::bench::RelayedFiles;
using halvex::bench::RelayPath;
using halvex::bench::RelayRounds;

int main() {
    try {
        constexpr std::size_t size = 64u << 20;
        halvex::test::E2eSystem system;
        auto url = system.service.url();
        auto servicePort = static_cast<std::uint16_t>(std::stoul(url.substr(url.rfind(':') + 1)));
        LoopbackCapture capture;
        std::vector<std::uint16_t> viewerPorts;
        std::vector<std::uint16_t> hostPorts;
        auto ports = [&](pid_t viewer) {
            viewerPorts = halvex::bench::portsOf(viewer);
            hostPorts = halvex::bench::portsOf(system.hostPid());
        };
        auto figures = RelayedFiles::exchange(system, size, ports);
        auto connections = capture.stop();
        std::printf(
            "file of %zu MB through the relay: viewer to host %.1f MB/s, host to viewer %.1f MB/s (from the "
            "command that starts it: %.1f, %.1f MB/s)\n",
            size >> 20, figures.toHost, figures.toViewer, figures.toHostCommand, figures.toViewerCommand);
        auto path = RelayPath::find(connections, servicePort, viewerPorts, hostPorts);
        if (!path.complete()) {
            throw std::runtime_error("the capture did not show the four connections of the session");
        }
        if (capture.dropped() > 0) {
            std::printf("the capture missed %llu packets: the rounds they fall in are left out\n",
                        static_cast<unsigned long long>(capture.dropped()));
        }
        for (bool toHost : {true, false}) {
            std::printf("%s, per round:\n", toHost ? "viewer to host" : "host to viewer");
            std::printf("%s", RelayRounds::of(path, toHost).table(halvex::FileChunk::largestData).c_str());
        }
    } catch (const std::exception& error) {
        std::cerr << "bench-relay-path: " << error.what() << std::endl;
        return 1;
    }
}
