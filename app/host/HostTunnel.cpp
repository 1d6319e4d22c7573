#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/this_coro.hpp>

#include "app/account/HalvexAuthError.h"
#include "app/host/Host.h"
#include "app/relay/RelayTunnel.h"

namespace halvex {

namespace asio = boost::asio;

namespace {

// A tunnel's local port, known to the host while the tunnel lives, also when its task is cancelled.
class TunnelPort {
  public:
    TunnelPort(std::weak_ptr<Host> host, std::uint16_t port, std::shared_ptr<LinkMonitor> link)
        : host_(std::move(host)), port_(port) {
        if (auto owner = host_.lock()) {
            owner->addTunnelPort(port_, std::move(link));
        }
    }
    ~TunnelPort() {
        if (auto owner = host_.lock()) {
            owner->removeTunnelPort(port_);
        }
    }
    TunnelPort(const TunnelPort&) = delete;
    TunnelPort& operator=(const TunnelPort&) = delete;

  private:
    std::weak_ptr<Host> host_;
    std::uint16_t port_;
};

}  // namespace

asio::awaitable<void> Host::serve(Authorization authorization, std::shared_ptr<HostAccount> account,
                                  std::uint16_t port) {
    auto state = co_await asio::this_coro::cancellation_state;
    auto timings = environment_.timings;
    std::shared_ptr<RelaySocket> socket;
    std::optional<RelaySignal> signal;
    // A token the service refused is renewed and tried once more, so the session is not lost to it.
    for (int attempt = 0; attempt < 2 && !signal; ++attempt) {
        std::string token;
        try {
            token = co_await account->access();
        } catch (...) {
            co_return;
        }
        if (cancelled(state)) {
            co_return;
        }
        try {
            socket = RelaySocket::make(
                environment_.executors.io,
                account->socket("v1/session/" + uuidLowerText(authorization.session), token, {}));
        } catch (...) {
            co_return;
        }
        tunnelSocket_ = socket;
        socket->resume();
        try {
            signal = co_await RelaySignal::receive(*socket, timings.relaySignalTimeout);
        } catch (const HalvexAuthError&) {
            account->refused(token);
        } catch (...) {
            break;
        }
    }
    std::optional<TunnelPort> tunnelPort;
    try {
        if (signal && !cancelled(state) && signal->event == "ready") {
            pendingAuthorization = authorization;
            auto link = std::make_shared<LinkMonitor>();
            RelayTunnel tunnel(socket, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), link);
            // Known before the tunnel connects, so the listener never takes it for a stranger.
            tunnelPort.emplace(weak_from_this(), tunnel.localPort(), link);
            TokenSource access = [account] { return account->access(); };
            auto running = tunnel.run(std::move(access), timings.relayRenewal);
            co_await std::move(running);
        }
    } catch (...) {
        // No error of the tunnel is shown; the session's wire ends on its own.
    }
    socket->close();
    if (cancelled(state)) {
        co_return;
    }
    if (tunnelSocket_ == socket) {
        tunnelSocket_.reset();
    }
    if (pendingAuthorization && pendingAuthorization->session == authorization.session) {
        pendingAuthorization.reset();
    }
}

}  // namespace halvex
