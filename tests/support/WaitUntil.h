#pragma once

#include <chrono>
#include <functional>

namespace halvex::test {

// Checks `condition` every few milliseconds until it holds or `timeout` passes; returns whether it held.
// For conditions another thread or process makes true; a test on its own io_context runs it instead.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

}  // namespace halvex::test
