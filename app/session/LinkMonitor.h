#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "app/session/LinkSample.h"

namespace halvex {

// The meeting point of one session's link readings (from the relay tunnel's strand) and of what the capture
// makes of them (from its own context); the main thread reads both for the status. Thread-safe.
class LinkMonitor {
  public:
    // What the capture uses: its estimate of the path and the bit rate and frame rate it sends at.
    struct Use {
        std::int64_t estimate = 0;
        std::int64_t bitRate = 0;
        double frameRate = 0;
    };

    void record(const LinkSample& sample);
    std::optional<LinkSample> latest() const;
    void publish(const Use& use);
    std::optional<Use> use() const;

  private:
    mutable std::mutex lock_;
    std::optional<LinkSample> latest_;
    std::optional<Use> use_;
};

}  // namespace halvex
