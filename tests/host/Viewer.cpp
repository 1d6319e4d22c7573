#include "Viewer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "support/TestCertificate.h"

namespace halvex::test {

namespace asio = boost::asio;
using asio::ip::tcp;

Viewer::State::State(asio::io_context& io) : stream(io, *TestCertificate::client()) {}

Viewer::Viewer(asio::io_context& io, std::uint16_t port, std::string address)
    : state_(std::make_shared<State>(io)) {
    tcp::endpoint endpoint(asio::ip::make_address(address), port);
    auto& socket = state_->stream.lowest_layer();
    socket.open(endpoint.protocol());
    socket.bind(tcp::endpoint(endpoint.address(), 0));
    localPort_ = socket.local_endpoint().port();
    asio::co_spawn(
        io,
        [](std::shared_ptr<State> state, tcp::endpoint endpoint) -> asio::awaitable<void> {
            try {
                co_await state->stream.lowest_layer().async_connect(endpoint, asio::use_awaitable);
            } catch (const boost::system::system_error&) {
                state->refused = true;
                state->closed = true;
                co_return;
            }
            try {
                co_await state->stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
                state->handshaken = true;
                writeNext(state);
                for (;;) {
                    std::uint8_t header[5];
                    co_await asio::async_read(state->stream, asio::buffer(header), asio::use_awaitable);
                    std::uint32_t length = std::uint32_t(header[1]) << 24 | std::uint32_t(header[2]) << 16 |
                                           std::uint32_t(header[3]) << 8 | header[4];
                    Bytes payload(length);
                    if (length > 0) {
                        co_await asio::async_read(state->stream, asio::buffer(payload), asio::use_awaitable);
                    }
                    state->received.emplace_back(static_cast<Packet>(header[0]), std::move(payload));
                }
            } catch (const boost::system::system_error&) {
            }
            state->closed = true;
        }(state_, endpoint),
        asio::detached);
}

void Viewer::send(Packet kind, ByteView payload) {
    Bytes frame{static_cast<std::uint8_t>(kind), static_cast<std::uint8_t>(payload.size() >> 24),
                static_cast<std::uint8_t>(payload.size() >> 16),
                static_cast<std::uint8_t>(payload.size() >> 8), static_cast<std::uint8_t>(payload.size())};
    frame.insert(frame.end(), payload.begin(), payload.end());
    state_->outgoing.push_back(std::move(frame));
    if (state_->handshaken) {
        writeNext(state_);
    }
}

void Viewer::sendControl(const Control& control) {
    send(Packet::control, asBytes(control.encode()));
}

void Viewer::writeNext(std::shared_ptr<State> state) {
    if (state->writing || state->outgoing.empty() || state->closed) {
        return;
    }
    state->writing = true;
    auto& frame = state->outgoing.front();
    asio::async_write(state->stream, asio::buffer(frame), [state](boost::system::error_code, std::size_t) {
        state->outgoing.pop_front();
        state->writing = false;
        writeNext(state);
    });
}

std::deque<std::string> Viewer::endMessages() const {
    std::deque<std::string> messages;
    for (const auto& [kind, payload] : state_->received) {
        if (kind != Packet::control) {
            continue;
        }
        auto control = Control::decode(payload);
        if (auto end = std::get_if<Control::End>(&control.message)) {
            messages.push_back(end->message);
        }
    }
    return messages;
}

std::vector<Control::Display> Viewer::displayMessages() const {
    std::vector<Control::Display> messages;
    for (const auto& [kind, payload] : state_->received) {
        auto control = kind == Packet::control ? std::optional(Control::decode(payload)) : std::nullopt;
        if (auto display = control ? std::get_if<Control::Display>(&control->message) : nullptr) {
            messages.push_back(*display);
        }
    }
    return messages;
}

int Viewer::count(Packet kind) const {
    int total = 0;
    for (const auto& entry : state_->received) {
        total += entry.first == kind ? 1 : 0;
    }
    return total;
}

}  // namespace halvex::test
