#pragma once

#include <chrono>
#include <functional>

namespace boost::asio {
class io_context;
}

namespace halvex::test {

// Checks `condition` every `interval` until it holds or `timeout` passes; returns whether it held.
// For conditions another thread or process makes true; a test on its own io_context runs it instead.
// A condition that asks a server for its answer is checked at a longer interval, not in a tight loop.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000),
               std::chrono::milliseconds interval = std::chrono::milliseconds(2));

// Runs `io` on this thread until `condition` holds or `timeout` passes; returns whether it held.
bool runUntil(boost::asio::io_context& io, const std::function<bool()>& condition,
              std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// Runs `io` for the whole of `period`: only for checks that something does not happen within it.
void runQuietPeriod(boost::asio::io_context& io, std::chrono::milliseconds period);

}  // namespace halvex::test
