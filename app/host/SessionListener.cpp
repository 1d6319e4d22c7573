/*
 * Accepts loopback connections and hands each one on as a TLS stream that still has to handshake.
 * `make` binds and listens, so `port` already answers before `start`. The accept loop then runs on
 * the main executor, while the acceptor belongs to the io executor. The loop holds the listener
 * only weakly, so it does not keep it alive.
 */
#include "app/host/SessionListener.h"

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace halvex {

namespace asio = boost::asio;
using asio::ip::tcp;

std::shared_ptr<SessionListener> SessionListener::make(const Executors& executors,
                                                       ListenerParameters parameters) {
    std::shared_ptr<SessionListener> listener(new SessionListener(executors, std::move(parameters)));
    // Only the relay tunnel inside this process connects, so the loopback address alone is bound.
    tcp::endpoint local(asio::ip::address_v4::loopback(), 0);
    listener->acceptor_.open(local.protocol());
    listener->acceptor_.set_option(tcp::acceptor::reuse_address(true));
    listener->acceptor_.bind(local);
    listener->acceptor_.listen();
    return listener;
}

SessionListener::SessionListener(const Executors& executors, ListenerParameters parameters)
    : main_(executors.main), parameters_(std::move(parameters)), acceptor_(executors.io) {}

SessionListener::~SessionListener() {
    accepting_.cancel();
}

void SessionListener::start() {
    accepting_ = Task::spawn(main_, acceptLoop(weak_from_this()), "listener");
}

std::optional<std::uint16_t> SessionListener::port() const {
    boost::system::error_code error;
    auto local = acceptor_.local_endpoint(error);
    // Once `cancel` has closed the acceptor, asking for its endpoint fails, and that becomes none.
    if (error || !acceptor_.is_open()) {
        return std::nullopt;
    }
    return local.port();
}

void SessionListener::cancel() {
    accepting_.cancel();
    boost::system::error_code ignored;
    // Closing also ends a pending accept; the error-code overload keeps a repeated `cancel` from
    // throwing.
    acceptor_.close(ignored);
}

asio::awaitable<void> SessionListener::acceptLoop(std::weak_ptr<SessionListener> weak) {
    if (auto self = weak.lock(); self && self->stateHandler) {
        self->stateHandler(State::ready);
    }
    for (;;) {
        auto self = weak.lock();
        if (!self || !self->acceptor_.is_open()) {
            co_return;
        }
        auto& acceptor = self->acceptor_;
        // Let go before waiting: a strong reference held across the accept would keep the listener
        // alive for as long as nobody connects.
        self.reset();
        boost::system::error_code error;
        auto socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
        self = weak.lock();
        if (!self) {
            co_return;
        }
        // A connection may be accepted just as `cancel` closes the acceptor; it is dropped here
        // without reaching the handler.
        if (error == asio::error::operation_aborted || !self->acceptor_.is_open()) {
            co_return;
        }
        // Any other accept error is final: `failed` is reported once and the loop does not retry.
        if (error) {
            if (self->stateHandler) {
                self->stateHandler(State::failed);
            }
            co_return;
        }
        self->parameters_.apply(socket);
        if (self->newConnectionHandler) {
            self->newConnectionHandler(Wire::Stream(std::move(socket), *self->parameters_.tls));
        }
    }
}

}  // namespace halvex
