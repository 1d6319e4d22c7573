#include "app/relay/RelaySignal.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>

#include <exception>

#include "app/base/Json.h"
#include "app/base/RemoteError.h"

namespace halvex {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// A finished wait for a message, never thrown, so that racing it against the time-out ends as soon as
// either side is done.
struct Arrival {
    std::optional<RelayMessage> message;
    std::exception_ptr failure;
};

asio::awaitable<Arrival> arrival(RelaySocket& socket) {
    Arrival result;
    try {
        result.message = co_await socket.receive();
    } catch (...) {
        result.failure = std::current_exception();
    }
    co_return result;
}

}  // namespace

asio::awaitable<RelaySignal> RelaySignal::receive(
    RelaySocket& socket, std::optional<std::chrono::steady_clock::duration> timeout) {
    RelayMessage message;
    if (!timeout) {
        message = co_await socket.receive();
    } else {
        asio::steady_timer timer(socket.strand(), *timeout);
        // The awaitables are locals: GCC 12 mishandles temporaries with destructors in a co_await expression.
        auto arriving = arrival(socket);
        auto sleeping = timer.async_wait(asio::use_awaitable);
        auto first = co_await (std::move(arriving) || std::move(sleeping));
        if (first.index() == 1) {
            socket.close();
            throw RemoteError::unavailable("O serviço de acesso externo não respondeu.");
        }
        auto& arrived = std::get<0>(first);
        if (arrived.failure) {
            std::rethrow_exception(arrived.failure);
        }
        message = std::move(*arrived.message);
    }
    if (message.binary) {
        throw RemoteError::invalidPacket();
    }
    co_return decode(message.data);
}

RelayMessage RelaySignal::inviteCommand(const std::optional<std::string>& code) {
    boost::json::object object;
    object["event"] = code ? "inviteGuest" : "revokeGuest";
    if (code) {
        object["code"] = *code;
    }
    return RelayMessage{false, json::serialize(object)};
}

asio::awaitable<void> RelaySignal::renew(RelaySocket& socket, TokenSource access,
                                         std::chrono::steady_clock::duration period) {
    for (;;) {
        auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) {
            co_return;
        }
        asio::steady_timer timer(socket.strand(), period);
        co_await timer.async_wait(asio::use_awaitable);
        auto token = co_await access();
        boost::json::object object;
        object["access"] = token;
        RelayMessage renewal{false, json::serialize(object)};
        co_await socket.send(std::move(renewal));
    }
}

}  // namespace halvex
