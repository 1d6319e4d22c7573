#include "tools/service/RelayPump.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include "tools/service/ServiceHttp.h"

namespace halvex::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace asio::experimental::awaitable_operators;

RelayPump::RelayPump(std::shared_ptr<WebSocket> host, std::shared_ptr<WebSocket> tablet,
                     std::atomic<std::uint64_t>& relayed, OnRenewal onRenewal)
    : host_(std::move(host)),
      tablet_(std::move(tablet)),
      relayed_(relayed),
      onRenewal_(std::move(onRenewal)) {}

asio::awaitable<std::uint64_t> RelayPump::run() {
    // Each awaitable is built before its co_await: GCC 12 destroys a temporary with a destructor inside
    // one twice.
    auto readied = asio::co_spawn(host_->get_executor(), ready(), asio::use_awaitable);
    if (!co_await std::move(readied)) {
        auto left = asio::co_spawn(tablet_->get_executor(), leave(*tablet_), asio::use_awaitable);
        co_await std::move(left);
        co_return 0;
    }
    std::uint64_t toTablet = 0;
    std::uint64_t toHost = 0;
    auto down =
        asio::co_spawn(host_->get_executor(), forward(*host_, *tablet_, true, toTablet), asio::use_awaitable);
    auto up = asio::co_spawn(tablet_->get_executor(), forward(*tablet_, *host_, false, toHost),
                             asio::use_awaitable);
    auto both = std::move(down) && std::move(up);
    co_await std::move(both);
    co_return toTablet + toHost;
}

asio::awaitable<bool> RelayPump::ready() {
    host_->text(true);
    std::string ready = R"({"event":"ready"})";
    auto [error, size] =
        co_await host_->async_write(asio::buffer(ready), asio::as_tuple(asio::use_awaitable));
    co_return !error;
}

asio::awaitable<void> RelayPump::forward(WebSocket& from, WebSocket& to, bool fromHost,
                                         std::uint64_t& bytes) {
    // Both ends on this thread: the write needs no hand-over.
    bool here = from.get_executor() == to.get_executor();
    beast::flat_buffer buffer;
    for (;;) {
        buffer.clear();
        auto [readError, size] = co_await from.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        if (readError) {
            break;
        }
        if (from.got_text()) {
            // Token renewals are checked and kept by the node; any other text ends the relay.
            auto fields = stringObjectOf(beast::buffers_to_string(buffer.data()));
            if (!fields || !fields->contains("access")) {
                break;
            }
            auto renewed = onRenewal_(fields->at("access"), fromHost);
            if (!co_await std::move(renewed)) {
                break;
            }
            continue;
        }
        auto writing = here ? write(to, buffer)
                            : asio::co_spawn(to.get_executor(), write(to, buffer), asio::use_awaitable);
        auto [writeError, written] = co_await std::move(writing);
        if (writeError) {
            break;
        }
        relayed_.fetch_add(written, std::memory_order_relaxed);
        bytes += written;
    }
    // Either side leaving, or breaking the protocol, ends the other at once with a close frame. Its read,
    // pending in the other direction, ends with the closing handshake; a close of its own then reaches
    // this side unless it is gone. A read cancelled instead would leave Beast unable to send the frame.
    auto left = here ? leave(to) : asio::co_spawn(to.get_executor(), leave(to), asio::use_awaitable);
    co_await std::move(left);
}

asio::awaitable<RelayPump::Written> RelayPump::write(WebSocket& to, const beast::flat_buffer& buffer) {
    to.binary(true);
    co_return co_await to.async_write(buffer.data(), asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> RelayPump::leave(WebSocket& to) {
    if (to.is_open()) {
        co_await goAway(to);
    }
}

}  // namespace halvex::service
