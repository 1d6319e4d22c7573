#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/Uuid.h"
#include "app/relay/RelayMessage.h"
#include "app/relay/RelaySocket.h"
#include "app/relay/TokenSource.h"

namespace halvex {

// The JSON text signal of the service's WebSockets.
struct RelaySignal {
    std::string event;
    std::optional<Uuid> session;
    std::optional<std::string> kind;
    std::optional<std::string> proof;
    std::optional<std::string> fingerprint;
    std::optional<std::string> invite;

    static constexpr std::chrono::seconds renewalPeriod{120};

    // Strict: "event" required, every other key optional, unknown keys ignored; JsonError otherwise.
    static RelaySignal decode(std::string_view text);
    // The next signal on `socket`. After `timeout` without one, the socket is closed with 1001 and the wait
    // fails with RemoteError unavailable; a binary message fails with invalidPacket.
    static boost::asio::awaitable<RelaySignal> receive(
        RelaySocket& socket, std::optional<std::chrono::steady_clock::duration> timeout);
    // The invitation message for `code`; the revocation message without one.
    static RelayMessage inviteCommand(const std::optional<std::string>& code);
    // Sends a fresh token on `socket` every `period`, the first one `period` after the start. Runs until
    // cancelled (ending with the cancellation) or until getting or sending a token fails.
    static boost::asio::awaitable<void> renew(RelaySocket& socket, TokenSource access,
                                              std::chrono::steady_clock::duration period = renewalPeriod);
};

}  // namespace halvex
