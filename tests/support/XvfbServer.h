#pragma once

#include <memory>
#include <string>

#include "support/ChildProcess.h"

namespace halvex::test {

// A private Xvfb for one test; DISPLAY names it while it runs and is restored afterwards.
class XvfbServer {
  public:
    explicit XvfbServer(int width = 1920, int height = 1080, int depth = 24);
    ~XvfbServer();

    const std::string& display() const { return display_; }
    // Kills the server at once, as a crash would; its display number stays this test's until `restart`.
    void kill();
    // Starts a new server on the same display.
    void restart();

  private:
    void start();

    // The display number is held by this object from construction to destruction, whether a server runs
    // or not: other X servers looking for a free number skip one whose abstract socket is bound, and
    // xvfb-run skips one whose lock file exists. The server itself listens on the file socket only.
    int reservation_ = -1;
    std::unique_ptr<ChildProcess> process_;
    std::string screen_;
    std::string display_;
    std::string previous_;
    bool hadPrevious_ = false;
};

}  // namespace halvex::test
