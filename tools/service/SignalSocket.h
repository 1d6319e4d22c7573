#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <functional>
#include <list>
#include <memory>
#include <string>

#include "tools/service/ServiceStream.h"

namespace halvex::service {

using WebSocket = boost::beast::websocket::stream<ServiceStream>;

// An accepted signalling WebSocket whose texts may be sent from any thread of the service: sends are handed
// to the socket's own thread, queue up there and one writer drains them, since a WebSocket takes one write
// at a time. A peer that lets more than `maximumQueued` bytes pile up is not reading, and is closed instead
// of holding the service's memory. Held by a shared_ptr, which the hand-over needs.
class SignalSocket : public std::enable_shared_from_this<SignalSocket> {
  public:
    static constexpr std::size_t maximumQueued = 1 << 20;

    // Takes one text; false ends the socket. The next text is read once it is done.
    using OnText = std::function<boost::asio::awaitable<bool>(const std::string&)>;

    using Upgrade = boost::beast::http::request<boost::beast::http::string_body>;

    // `socket` has not answered its upgrade yet: `run` does, so that whatever the service does before it (and
    // sends) is done by the time the peer hears that the socket is open.
    explicit SignalSocket(WebSocket socket);

    void send(std::string text);
    // Ends `run`; harmless when already closed.
    void close();
    WebSocket::executor_type get_executor() { return socket_.get_executor(); }
    // Answers `upgrade`, then reads texts into `onText` until the peer leaves, a binary message arrives,
    // `onText` answers false or `close` is called; then closes the socket with "going away". Runs on the
    // socket's executor.
    boost::asio::awaitable<void> run(Upgrade upgrade, OnText onText);

  private:
    // On the socket's thread.
    void queue(std::string text);
    void closeHere();

    boost::asio::awaitable<void> read(OnText onText);
    boost::asio::awaitable<void> write();

    WebSocket socket_;
    // A list, which takes no memory while empty, as nearly always.
    std::list<std::string> outbox_;
    std::size_t queued_ = 0;
    boost::asio::steady_timer wake_;
    bool closed_ = false;
};

// Closes both ends of a relay or signalling socket after its pumps ended; errors are of no interest then.
boost::asio::awaitable<void> goAway(WebSocket& socket);

}  // namespace halvex::service
