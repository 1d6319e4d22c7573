#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/ChildProcess.h"

namespace halvex::test {

// A private PulseAudio daemon for one test. PULSE_SERVER names its socket while it runs.
class PulseServer {
  public:
    enum class Sinks {
        // A null sink "halvex_test_sink", the default sink.
        testSink,
        // Only the automatic null sink of module-always-sink, as on a headless machine.
        automaticOnly,
    };

    explicit PulseServer(Sinks sinks = Sinks::testSink);
    ~PulseServer();

    const std::string& server() const { return server_; }
    const std::filesystem::path& directory() const { return directory_; }

    // SIGKILL to the daemon this server started, as a crash would; `start` brings it back on the same socket.
    void kill();
    void start();

  private:
    Sinks sinks_;
    std::filesystem::path directory_;
    std::unique_ptr<ChildProcess> process_;
    std::string server_;
};

}  // namespace halvex::test
