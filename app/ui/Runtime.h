#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <optional>
#include <thread>

#include "app/base/Executors.h"
#include "app/ui/QtMainContext.h"

namespace halvex {

// The application's two executors: the Qt main executor and an I/O context on one background thread.
// Construct and destroy on the GUI thread; `shutdown` before destruction keeps the one safe order.
class Runtime {
  public:
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Executors executors();

    // After every task has been cancelled: lets the main loop drain (at most `limit`) while the I/O
    // thread still delivers the cancelled operations' completions, then stops and joins the I/O thread.
    // Objects holding sockets and timers may then be destroyed; the I/O context goes with the Runtime,
    // and the main context after it.
    void stop(std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

  private:
    QtMainContext main_;
    boost::asio::io_context io_{1};
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::thread thread_;
};

}  // namespace halvex
