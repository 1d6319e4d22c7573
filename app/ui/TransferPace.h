#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace halvex {

// The speed and the time left of one transfer, from its progress over time and its size when known.
class TransferPace {
  public:
    using Clock = std::chrono::steady_clock;

    void restart(std::optional<std::uint64_t> size);
    void sample(double progress, Clock::time_point at);
    // "2,5 MB/s · cerca de 8 s restantes"; none before two samples apart in time or without a size.
    std::optional<std::string> text() const;

  private:
    std::optional<std::uint64_t> size_;
    std::optional<std::pair<double, Clock::time_point>> first_;
    std::optional<std::pair<double, Clock::time_point>> last_;
};

}  // namespace halvex
