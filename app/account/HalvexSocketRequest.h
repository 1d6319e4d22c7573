#pragma once

#include <boost/url/url.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace halvex {

// An authenticated WebSocket of the service, ready for the caller to connect.
struct HalvexSocketRequest {
    // "ws" or "wss" address of the socket.
    boost::urls::url url;
    // The "Authorization" header's value ("Bearer …"), when a token was given.
    std::optional<std::string> authorization;
    std::size_t maximumMessageSize = 65536;
    std::chrono::steady_clock::duration connectTimeout = std::chrono::seconds(60);
};

}  // namespace halvex
