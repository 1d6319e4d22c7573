#pragma once

#include <chrono>

namespace halvex {

// The host's durations; tests shorten them, the application keeps these defaults.
struct HostTimings {
    // How long an accepted connection has to authenticate.
    std::chrono::steady_clock::duration candidateLimit = std::chrono::seconds(8);
    std::chrono::steady_clock::duration heartbeatPeriod = std::chrono::seconds(4);
    // Silence from the viewer after which the session ends.
    std::chrono::steady_clock::duration heartbeatTimeout = std::chrono::seconds(16);
    // How long the final `end` message may take before the session is finished anyway.
    std::chrono::steady_clock::duration finalMessageGrace = std::chrono::milliseconds(500);
    // How long the service has for the first signal of a socket ("online", "ready").
    std::chrono::steady_clock::duration relaySignalTimeout = std::chrono::seconds(12);
    // Between token renewals on the service's sockets.
    std::chrono::steady_clock::duration relayRenewal = std::chrono::seconds(120);
    // Between attempts to open the presence connection.
    std::chrono::steady_clock::duration presenceRetry = std::chrono::seconds(4);
    // The pause between two rounds of looking for the display to share.
    std::chrono::steady_clock::duration displayRetryPause = std::chrono::milliseconds(400);
};

}  // namespace halvex
