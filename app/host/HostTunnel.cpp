#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/this_coro.hpp>

#include "app/host/Host.h"
#include "app/relay/RelayTunnel.h"

namespace halvex {

namespace asio = boost::asio;

asio::awaitable<void> Host::serve(std::weak_ptr<Host> weak, Authorization authorization,
                                  std::shared_ptr<HostAccount> account, std::uint16_t port) {
    std::string token;
    try {
        token = co_await account->access();
    } catch (...) {
        co_return;
    }
    auto state = co_await asio::this_coro::cancellation_state;
    auto self = weak.lock();
    if (!self || state.cancelled() != asio::cancellation_type::none) {
        co_return;
    }
    std::shared_ptr<RelaySocket> socket;
    try {
        socket = RelaySocket::make(
            self->environment_.executors.io,
            account->socket("v1/session/" + uuidLowerText(authorization.session), token, {}));
    } catch (...) {
        co_return;
    }
    self->tunnelSocket_ = socket;
    socket->resume();
    auto timings = self->environment_.timings;
    self.reset();
    try {
        auto signal = co_await RelaySignal::receive(*socket, timings.relaySignalTimeout);
        self = weak.lock();
        if (self && signal.event == "ready") {
            self->pendingAuthorization = authorization;
            self.reset();
            RelayTunnel tunnel(socket, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
            TokenSource access = [account] { return account->access(); };
            auto running = tunnel.run(std::move(access), timings.relayRenewal);
            co_await std::move(running);
        }
    } catch (...) {
        // No error of the tunnel is shown; the session's wire ends on its own.
    }
    socket->close();
    self = weak.lock();
    if (!self) {
        co_return;
    }
    if (self->tunnelSocket_ == socket) {
        self->tunnelSocket_.reset();
    }
    if (self->pendingAuthorization && self->pendingAuthorization->session == authorization.session) {
        self->pendingAuthorization.reset();
    }
}

}  // namespace halvex
