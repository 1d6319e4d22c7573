#include "support/LoopbackTls.h"

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <future>

#include "support/TestCertificate.h"

namespace halvex::test {

namespace asio = boost::asio;
using asio::ip::tcp;

LoopbackTls::LoopbackTls() : serverTls(TestCertificate::server()), clientTls(TestCertificate::client()) {
    work_.emplace(io.get_executor());
    runner_ = std::thread([this] { io.run(); });
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    client = std::make_unique<Stream>(io, *clientTls);
    client->lowest_layer().connect(acceptor.local_endpoint());
    accepted_.emplace(acceptor.accept());
}

LoopbackTls::~LoopbackTls() {
    boost::system::error_code ignored;
    client->lowest_layer().close(ignored);
    work_.reset();
    runner_.join();
}

tcp::socket LoopbackTls::takeAccepted() {
    auto socket = std::move(*accepted_);
    accepted_.reset();
    return socket;
}

void LoopbackTls::onIo(const std::function<void()>& work) {
    std::promise<void> done;
    asio::post(io, [&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

void LoopbackTls::clientHandshake() {
    client->handshake(asio::ssl::stream_base::client);
}

void LoopbackTls::write(ByteView bytes) {
    asio::write(*client, asio::buffer(bytes.data(), bytes.size()));
}

std::optional<std::pair<std::uint8_t, Bytes>> LoopbackTls::readPacket() {
    std::uint8_t header[packetHeaderSize];
    boost::system::error_code error;
    asio::read(*client, asio::buffer(header), error);
    if (error) {
        return std::nullopt;
    }
    std::uint32_t length = std::uint32_t(header[1]) << 24 | std::uint32_t(header[2]) << 16 |
                           std::uint32_t(header[3]) << 8 | std::uint32_t(header[4]);
    Bytes payload(length);
    asio::read(*client, asio::buffer(payload), error);
    if (error) {
        return std::nullopt;
    }
    return std::pair{header[0], std::move(payload)};
}

Bytes LoopbackTls::frame(std::uint8_t kind, std::uint32_t declaredLength, ByteView payload) {
    Bytes bytes{kind, static_cast<std::uint8_t>(declaredLength >> 24),
                static_cast<std::uint8_t>(declaredLength >> 16),
                static_cast<std::uint8_t>(declaredLength >> 8), static_cast<std::uint8_t>(declaredLength)};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace halvex::test
