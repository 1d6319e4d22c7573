#pragma once

#include <memory>

#include "support/ChildProcess.h"
#include "support/XvfbServer.h"

namespace halvex::test {

// Xvfb cannot switch modes; Xephyr (1920×1080), nested in a private Xvfb, offers RandR modes it can switch
// between. DISPLAY names the Xephyr while it runs.
class NestedXServer {
  public:
    NestedXServer();
    ~NestedXServer();

    bool started() const { return started_; }

  private:
    XvfbServer host_;
    std::unique_ptr<ChildProcess> process_;
    bool started_ = false;
};

}  // namespace halvex::test
