#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <time.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <thread>

namespace halvex::service {

// The threads that serve the node's connections, each running an io_context of its own: a connection's
// socket, TLS and WebSocket live on one of them for the connection's whole life, so that they need no
// locks, while the node's state stays on the one executor that owns it.
class ConnectionThreads {
  public:
    // Counts one connection on its thread for as long as it lives.
    struct Uncount {
        void operator()(std::atomic<std::size_t>* connections) const { connections->fetch_sub(1); }
    };
    using Counted = std::unique_ptr<std::atomic<std::size_t>, Uncount>;

    class Thread {
      public:
        Thread();
        ~Thread();
        Thread(const Thread&) = delete;
        Thread& operator=(const Thread&) = delete;

        boost::asio::io_context& context() { return context_; }
        Counted count();
        std::size_t connections() const { return connections_.load(); }
        // The CPU time the thread has used: how long it was busy.
        double busySeconds() const;

      private:
        boost::asio::io_context context_{1};
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
        std::atomic<std::size_t> connections_{0};
        std::thread thread_;
        // Its CPU clock; none when the system would not name it.
        std::optional<clockid_t> clock_;
    };

    explicit ConnectionThreads(std::size_t count);

    // The thread serving the fewest connections.
    Thread& least();
    std::size_t size() const { return threads_.size(); }
    const Thread& operator[](std::size_t index) const { return threads_[index]; }

    // The cores the process may run on.
    static std::size_t usableCores();
    // The CPU time the calling thread has used.
    static double callerBusySeconds();

  private:
    std::deque<Thread> threads_;
};

}  // namespace halvex::service
