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
    // Kills the server at once, as a crash would.
    void kill();
    // Starts a new server on the same display.
    void restart();

  private:
    std::unique_ptr<ChildProcess> process_;
    std::string screen_;
    std::string display_;
    std::string previous_;
    bool hadPrevious_ = false;
};

}  // namespace halvex::test
