/*
 * Runs one WebSocket as a reading loop and a writing loop on the socket's executor. send and close
 * may come from other threads and only post to that executor, so the outbox, the byte count and
 * the closed flag need no lock. The timer never expires in practice: cancelling it is how the
 * writer is told of new text or of the end. Whichever loop stops first calls closeHere, which
 * makes the other stop too.
 */
#include "tools/service/SignalSocket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace halvex::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace asio::experimental::awaitable_operators;

SignalSocket::SignalSocket(WebSocket socket)
    : socket_(std::move(socket)), wake_(socket_.get_executor(), asio::steady_timer::time_point::max()) {}

void SignalSocket::send(std::string text) {
    // Holds only a weak pointer, so a text still on its way does not prolong the socket's life and
    // is dropped if the socket has gone.
    asio::post(get_executor(), [weak = weak_from_this(), text = std::move(text)]() mutable {
        if (auto self = weak.lock()) {
            self->queue(std::move(text));
        }
    });
}

void SignalSocket::close() {
    asio::post(get_executor(), [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->closeHere();
        }
    });
}

void SignalSocket::queue(std::string text) {
    if (closed_) {
        return;
    }
    queued_ += text.size();
    // The count includes the text being written. With 1,000,000 bytes waiting, 48,576 more still
    // fit; one byte beyond that closes the socket.
    if (queued_ > maximumQueued) {
        closeHere();
        return;
    }
    outbox_.push_back(std::move(text));
    wake_.cancel();
}

void SignalSocket::closeHere() {
    if (closed_) {
        return;
    }
    closed_ = true;
    outbox_.clear();
    queued_ = 0;
    wake_.cancel();
    // Makes a pending read or write complete with an error, so that both loops can see closed_ and
    // return.
    beast::get_lowest_layer(socket_).cancel();
}

asio::awaitable<void> SignalSocket::run(Upgrade upgrade, OnText onText) {
    auto [refused] = co_await socket_.async_accept(upgrade, asio::as_tuple(asio::use_awaitable));
    if (refused) {
        closeHere();
        co_return;
    }
    // The handshake is over: what this frame keeps while the socket lives should be small.
    upgrade = {};
    co_await (read(std::move(onText)) && write());
    co_await goAway(socket_);
}

asio::awaitable<void> SignalSocket::read(OnText onText) {
    beast::flat_buffer buffer;
    while (!closed_) {
        buffer.clear();
        auto [error, size] = co_await socket_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        if (error || !socket_.got_text()) {
            break;
        }
        auto text = beast::buffers_to_string(buffer.data());
        // The next read starts only after this answer, so a slow handler holds the peer back.
        if (!co_await onText(text)) {
            break;
        }
    }
    closeHere();
}

asio::awaitable<void> SignalSocket::write() {
    while (!closed_) {
        if (outbox_.empty()) {
            wake_.expires_at(asio::steady_timer::time_point::max());
            co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        // Moved into this frame because the bytes must outlive the write, while closeHere may
        // clear the outbox during it.
        auto text = std::move(outbox_.front());
        outbox_.pop_front();
        socket_.text(true);
        auto [error, size] =
            co_await socket_.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
        if (error) {
            break;
        }
        // closeHere may have set the count to zero during the write; min keeps the unsigned value
        // from wrapping.
        queued_ -= std::min(queued_, text.size());
    }
    closeHere();
}

asio::awaitable<void> goAway(WebSocket& socket) {
    beast::get_lowest_layer(socket).expires_after(std::chrono::seconds(2));
    co_await socket.async_close(beast::websocket::close_code::going_away,
                                asio::as_tuple(asio::use_awaitable));
}

}  // namespace halvex::service
