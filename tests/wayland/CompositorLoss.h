#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace halvex::test {

// The compositor of a Wayland test session and how to start another.
struct Compositor {
    // The process id of the one the session started.
    pid_t first = 0;
    std::function<std::unique_ptr<ChildProcess>()> start;
    // Whether a compositor answers on the session's socket or bus.
    std::function<bool()> answers;
    // The end messages a session whose compositor died may carry: which part of the host sees the death
    // first (the stream, the compositor's connection, or a reconnection) is a race.
    std::vector<std::string> ended;
};

// Kills the session's compositor, starts the host without one, then a compositor: the host becomes
// available and serves a session; the compositor killed under that session ends it with the
// capture-interrupted message, and one started again serves the next session, all without a host restart.
void expectTheHostFollows(const Compositor& compositor);

}  // namespace halvex::test
