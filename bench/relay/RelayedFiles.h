#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>

#include "E2eSystem.h"

namespace halvex::bench {

// A file of random bytes sent by a viewer to the host and then back through the service, beside a copy
// of it on disk; each figure in MB/s.
struct RelayedFiles {
    // From the first chunk in place to the whole file in place: the transfer itself.
    double toHost = 0;
    double toViewer = 0;
    // From the command that starts a transfer to the whole file in place, which adds the start of that
    // command (a process of its own) and the offer's answer.
    double toHostCommand = 0;
    double toViewerCommand = 0;
    double copy = 0;

    // `connected` runs with the viewer's process id once its session is up and before the first
    // transfer starts; `ended` once both transfers are done, while the viewer still runs. Throws
    // std::runtime_error when a transfer does not finish.
    static RelayedFiles exchange(test::E2eSystem& system, std::size_t size,
                                 const std::function<void(pid_t viewer)>& connected = {},
                                 const std::function<void(pid_t viewer)>& ended = {});
};

}  // namespace halvex::bench
