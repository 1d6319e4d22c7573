#pragma once

#include <boost/asio/io_context.hpp>

#include <optional>
#include <string>

#include "tools/service/ServiceServer.h"

namespace halvex::service {

// Drives halvex-service's request and signal coroutines to their end for the fuzz targets. Their frames
// are made here, in a file built without the coverage instrumentation clang 14 cannot apply to coroutines.
// The SQLite store in memory answers at once, so the handlers that are ready finish them; nothing when
// one is still waiting. What the service throws is thrown here.
std::optional<Response> answerAtOnce(boost::asio::io_context& io, ServiceServer& server,
                                     const Request& request, const boost::asio::ip::address& peer);
std::optional<bool> takeAtOnce(boost::asio::io_context& io, ServiceServer& server, const std::string& text,
                               const Mac& mac, SignalSocket& socket);

}  // namespace halvex::service
