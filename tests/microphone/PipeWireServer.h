#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/ChildProcess.h"
#include "wayland/PrivateBus.h"

namespace halvex::test {

// A private PipeWire with WirePlumber and PipeWire's pulse server for one test, on a bus, runtime folder
// and state of its own, with one null sink "halvex_test_sink" that WirePlumber has made the default.
// PULSE_SERVER names its pulse socket while it runs.
class PipeWireServer {
  public:
    PipeWireServer();
    ~PipeWireServer();

    const std::filesystem::path& directory() const { return directory_; }

  private:
    std::filesystem::path directory_;
    std::unique_ptr<PrivateBus> bus_;
    std::unique_ptr<ChildProcess> pipewire_;
    std::unique_ptr<ChildProcess> wireplumber_;
};

}  // namespace halvex::test
