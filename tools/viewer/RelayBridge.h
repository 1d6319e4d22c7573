#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <optional>
#include <string>

#include "app/account/HalvexService.h"

namespace halvex::viewer {

// Joins the session's relay socket and bridges it to a local TCP connection whose other end is returned,
// ready for the TLS client. The bridge runs until either side ends, then closes both.
boost::asio::awaitable<boost::asio::ip::tcp::socket> joinRelay(const HalvexService& service,
                                                               std::string session,
                                                               std::optional<std::string> access);

}  // namespace halvex::viewer
