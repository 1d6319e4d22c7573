#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "app/account/HalvexService.h"
#include "app/relay/RelaySocket.h"
#include "support/TestRelayServer.h"

namespace halvex::test {

// A coroutine of the test running on the io_context, cancellable from the test.
struct Running {
    boost::asio::cancellation_signal signal;
    bool done = false;
    std::exception_ptr failure;

    void cancel() { signal.emit(boost::asio::cancellation_type::terminal); }
};

// The test's io_context serves both the relay server and the sockets under test, run on the test's thread.
class RelayFixture : public ::testing::Test {
  protected:
    RelayFixture();

    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Runs the io_context for the whole period, only for things that must not happen within it.
    void runQuietPeriod(std::chrono::milliseconds period);
    std::shared_ptr<Running> spawn(boost::asio::awaitable<void> work);
    // A resumed socket to `path` and the server's side of it.
    std::pair<std::shared_ptr<RelaySocket>, std::shared_ptr<TestRelayServer::Peer>> open(
        const std::string& path);

    boost::asio::io_context io;
    TestRelayServer server{io.get_executor()};
    HalvexService service{io.get_executor(), server.url()};
};

}  // namespace halvex::test
