#pragma once

#include <string>

namespace halvex {

// One WebSocket message of a service socket: a text (a signal) or a binary chunk (tunnel data).
struct RelayMessage {
    bool binary = false;
    std::string data;
};

}  // namespace halvex
