#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/base/Executors.h"

namespace halvex {

// A descriptor that a library owns (an X or Wayland connection's, a GLib context's wake-up), waited on
// through the I/O context and handed back, not closed, when this goes.
class BorrowedDescriptor {
  public:
    BorrowedDescriptor(const Executor& io, int descriptor) : descriptor_(io, descriptor) {}
    ~BorrowedDescriptor() { descriptor_.release(); }
    BorrowedDescriptor(const BorrowedDescriptor&) = delete;
    BorrowedDescriptor& operator=(const BorrowedDescriptor&) = delete;

    // Until there is something to read, or the peer hung up.
    boost::asio::awaitable<void> readable() {
        co_await descriptor_.async_wait(boost::asio::posix::descriptor_base::wait_read,
                                        boost::asio::use_awaitable);
    }

  private:
    boost::asio::posix::stream_descriptor descriptor_;
};

}  // namespace halvex
