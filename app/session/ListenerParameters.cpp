/*
 * Prepares an accepted socket: the shared helpers set its latency and buffer options, then
 * keep-alive is switched on and timed.
 */
#include "app/session/ListenerParameters.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <boost/asio/socket_base.hpp>

#include "app/base/SocketOptions.h"

namespace halvex {

void ListenerParameters::apply(boost::asio::ip::tcp::socket& socket) const {
    setInteractive(socket);
    setLowSendQueue(socket);
    setSmallBuffers(socket);
    // Collects keep-alive errors without acting on them, so a refused option does not end the
    // connection.
    boost::system::error_code ignored;
    socket.set_option(boost::asio::socket_base::keep_alive(true), ignored);
    using Idle = boost::asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>;
    using Interval = boost::asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPINTVL>;
    using Count = boost::asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPCNT>;
    // With these values a silent peer is given up after about 10 + 3 * 3 = 19 seconds.
    socket.set_option(Idle(keepAliveIdleSeconds), ignored);
    socket.set_option(Interval(keepAliveIntervalSeconds), ignored);
    socket.set_option(Count(keepAliveCount), ignored);
}

}  // namespace halvex
