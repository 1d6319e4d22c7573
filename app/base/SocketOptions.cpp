#include "app/base/SocketOptions.h"

namespace halvex {

void setInteractive(boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
}

}  // namespace halvex
