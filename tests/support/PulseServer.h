#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/ChildProcess.h"

namespace halvex::test {

// A private PulseAudio daemon for one test, with a null sink as the default sink. PULSE_SERVER names
// its socket while it runs.
class PulseServer {
  public:
    PulseServer();
    ~PulseServer();

    const std::string& server() const { return server_; }
    const std::filesystem::path& directory() const { return directory_; }

  private:
    std::filesystem::path directory_;
    std::unique_ptr<ChildProcess> process_;
    std::string server_;
};

}  // namespace halvex::test
