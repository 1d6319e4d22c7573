#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <exception>
#include <memory>

#include "app/account/HalvexSocketRequest.h"
#include "app/base/Executors.h"
#include "app/relay/RelayMessage.h"

namespace halvex {

// One WebSocket of the service (presence or session), client side, "ws" or "wss". All of its work runs on
// its own strand of the I/O context; the awaitable operations without "Here" may be awaited from the main
// executor and bring only whole messages and results back to it.
class RelaySocket : public std::enable_shared_from_this<RelaySocket> {
  public:
    using Strand = boost::asio::strand<Executor>;

    static std::shared_ptr<RelaySocket> make(const Executor& io, HalvexSocketRequest request);
    ~RelaySocket();
    RelaySocket(const RelaySocket&) = delete;
    RelaySocket& operator=(const RelaySocket&) = delete;

    // Starts connecting; reads and writes wait until the WebSocket handshake is done and fail with its error,
    // HalvexAuthError loginRequired when the service refused the token (401).
    void resume();
    // The next message. Cancelling the awaiting coroutine closes the socket.
    boost::asio::awaitable<RelayMessage> receive();
    // Waits until the message is written. Cancelling the awaiting coroutine closes the socket.
    boost::asio::awaitable<void> send(RelayMessage message);
    // Closes with 1001 (going away) and no reason. Callable from any thread, any number of times.
    void close();

    // The socket's serial queue; the members below are used on it only.
    const Strand& strand() const { return strand_; }
    boost::asio::awaitable<RelayMessage> receiveHere();
    // The next message in the socket's own buffer, reused from message to message: `data` stays valid
    // until the next receive. Sets `binary`.
    boost::asio::awaitable<boost::asio::const_buffer> receiveInPlaceHere(bool& binary);
    // Writes queue behind each other; `data` must live until the write completes.
    boost::asio::awaitable<void> sendHere(bool binary, boost::asio::const_buffer data);
    void closeHere();
    // The TCP connection under the WebSocket, for reading its state.
    boost::asio::ip::tcp::socket& tcpHere();

  private:
    struct Stream;
    enum class Phase { idle, opening, open, ended };

    RelaySocket(const Executor& io, HalvexSocketRequest request);

    boost::asio::awaitable<void> open();
    void opened(std::exception_ptr failure);
    boost::asio::awaitable<void> waitUntilOpen();
    void tearDown();

    Strand strand_;
    HalvexSocketRequest request_;
    std::unique_ptr<Stream> stream_;
    // Strand state.
    Phase phase_ = Phase::idle;
    bool closeRequested_ = false;
    bool writing_ = false;
    std::exception_ptr failure_;
    // Waiters for the handshake and for their turn to write sleep on these until cancelled.
    boost::asio::steady_timer openWaiters_;
    boost::asio::steady_timer writeWaiters_;
    boost::asio::steady_timer closeLimit_;
};

}  // namespace halvex
