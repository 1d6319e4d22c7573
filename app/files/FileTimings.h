#pragma once

#include <chrono>

namespace halvex {

// The file exchange's inactivity limits; tests scale them down.
struct FileTimings {
    // While an offer waits for a decision, on either side.
    std::chrono::steady_clock::duration decision = std::chrono::seconds(120);
    // Between the steps of a running transfer.
    std::chrono::steady_clock::duration step = std::chrono::seconds(45);
};

}  // namespace halvex
