#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/base/Executors.h"
#include "app/base/Task.h"
#include "app/session/ListenerParameters.h"
#include "app/session/Wire.h"

namespace halvex {

// The TLS session listener on 127.0.0.1 at a port the system picks. Its handlers run on the main thread.
class SessionListener : public std::enable_shared_from_this<SessionListener> {
  public:
    enum class State { ready, failed };

    // Binds and listens; throws boost::system::system_error when it cannot.
    static std::shared_ptr<SessionListener> make(const Executors& executors, ListenerParameters parameters);
    ~SessionListener();
    SessionListener(const SessionListener&) = delete;
    SessionListener& operator=(const SessionListener&) = delete;

    // Set before `start`.
    std::function<void(State)> stateHandler;
    // Each accepted connection, its TCP options applied, not yet handshaken.
    std::function<void(Wire::Stream)> newConnectionHandler;

    void start();
    // None once cancelled.
    std::optional<std::uint16_t> port() const;
    void cancel();

  private:
    SessionListener(const Executors& executors, ListenerParameters parameters);
    static boost::asio::awaitable<void> acceptLoop(std::weak_ptr<SessionListener> weak);

    Executor main_;
    ListenerParameters parameters_;
    boost::asio::ip::tcp::acceptor acceptor_;
    Task accepting_;
};

}  // namespace halvex
