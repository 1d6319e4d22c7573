#include "app/base/SocketOptions.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

namespace halvex {

void setInteractive(boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
}

void setLowSendQueue(boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.set_option(
        boost::asio::detail::socket_option::integer<IPPROTO_TCP, TCP_NOTSENT_LOWAT>(lowSendQueueBytes),
        ignored);
}

void setSmallBuffers(boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.set_option(boost::asio::socket_base::send_buffer_size(loopbackBufferBytes), ignored);
    socket.set_option(boost::asio::socket_base::receive_buffer_size(loopbackBufferBytes), ignored);
}

}  // namespace halvex
