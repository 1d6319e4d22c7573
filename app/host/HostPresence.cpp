#include "app/host/Host.h"

namespace halvex {

// Presence needs the relay's WebSocket client; until it lands the host stays preparing, never online.
boost::asio::awaitable<void> Host::keepPresence(std::shared_ptr<HostAccount>, Uuid, std::uint16_t) {
    co_return;
}

}  // namespace halvex
