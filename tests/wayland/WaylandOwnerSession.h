#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ServiceProcess.h"
#include "support/ChildProcess.h"

namespace halvex::test {

// The whole system in a Wayland test session (its folder from sessionFolder()): halvex-service, and
// halvex-remote --headless signed in to it through dev-browser, with its output in host.log. Both stop
// at destruction.
class WaylandOwnerSession {
  public:
    WaylandOwnerSession();

    // Whether the host became available through the service within a minute.
    bool waitUntilAvailable();
    // Runs halvex-viewer against the service for one frame, saved as screen.png, with `arguments` after
    // the others; its exit status, or nothing when it is still running after a minute. Its output goes to
    // viewer.log.
    std::optional<int> viewOneFrame(const std::vector<std::string>& arguments);
    // Starts halvex-viewer against the service with `arguments` after the others, its output in viewer.log.
    std::unique_ptr<ChildProcess> startViewer(const std::vector<std::string>& arguments);
    // The saved frame as full-range grey; empty when it cannot be decoded.
    std::vector<std::uint8_t> savedFrameGrey();
    std::string hostLog() const;
    std::string viewerLog() const;

  private:
    std::filesystem::path folder_;
    ServiceProcess service_;
    std::unique_ptr<ChildProcess> host_;
};

}  // namespace halvex::test
