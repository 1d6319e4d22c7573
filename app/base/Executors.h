#pragma once

#include <boost/asio/any_io_executor.hpp>

namespace halvex {

using Executor = boost::asio::any_io_executor;

// The two executors every component is built with. `main` owns all host, account, file and UI state;
// `io` runs sockets and timers. In tests and tools both come from one io_context run on the calling
// thread; in the application `main` posts into the Qt event loop and `io` runs on a background thread.
// Sockets and timers are always constructed with `io`.
struct Executors {
    Executor main;
    Executor io;
};

}  // namespace halvex
