/*
 * Polls a condition against a steady-clock deadline, either sleeping between checks or running an
 * io_context on the calling thread.
 */
#include "support/WaitUntil.h"

#include <boost/asio/io_context.hpp>
#include <thread>

namespace halvex::test {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition comes before the deadline, so it is checked even with a zero timeout and once
    // more after the last sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(interval);
    }
    return true;
}

bool runUntil(boost::asio::io_context& io, const std::function<bool()>& condition,
              std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // A context that ran out of work is stopped and would run nothing more until restarted.
        io.restart();
        io.run_for(std::chrono::milliseconds(2));
    }
    return true;
}

void runQuietPeriod(boost::asio::io_context& io, std::chrono::milliseconds period) {
    runUntil(
        io, [] { return false; }, period);
}

}  // namespace halvex::test
