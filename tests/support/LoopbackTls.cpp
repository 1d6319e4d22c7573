/*
 * Joins two TCP sockets over loopback in one process, so a test can play a blocking TLS client
 * against server code on the io thread. The constructor starts that thread, connects and accepts.
 * The test then takes the accepted socket for the code under test, does the client handshake, and
 * only after it exchanges framed packets. onIo and drain are the way to get work onto the io
 * thread and wait for it.
 */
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
    // The guard keeps io.run() from returning while nothing is queued yet.
    work_.emplace(io.get_executor());
    runner_ = std::thread([this] { io.run(); });
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    client = std::make_unique<Stream>(io, *clientTls);
    // The kernel completes this connect from the listening socket's backlog, so the same thread
    // can call the blocking accept afterwards.
    client->lowest_layer().connect(acceptor.local_endpoint());
    accepted_.emplace(acceptor.accept());
    client->lowest_layer().set_option(tcp::no_delay(true));
    accepted_->set_option(tcp::no_delay(true));
}

LoopbackTls::~LoopbackTls() {
    boost::system::error_code ignored;
    client->lowest_layer().close(ignored);
    // Without the guard, run() returns once no work is left, which the join below waits for.
    work_.reset();
    runner_.join();
}

tcp::socket LoopbackTls::takeAccepted() {
    auto socket = std::move(*accepted_);
    accepted_.reset();
    return socket;
}

// Must not be called on the io thread: the wait would block the only thread that can run the
// posted handler.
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
    // The length is big-endian: header bytes 0, 0, 1, 2 after the kind give 258.
    std::uint32_t length = std::uint32_t(header[1]) << 24 | std::uint32_t(header[2]) << 16 |
                           std::uint32_t(header[3]) << 8 | std::uint32_t(header[4]);
    Bytes payload(length);
    asio::read(*client, asio::buffer(payload), error);
    if (error) {
        return std::nullopt;
    }
    return std::pair{header[0], std::move(payload)};
}

void LoopbackTls::drain() {
    // One thread runs the io_context in order: each round runs behind everything queued before it.
    constexpr int hops = 8;
    for (int round = 0; round < hops; ++round) {
        onIo([] {});
    }
}

// The declared length is written as given, independent of the payload's size, so a frame can
// announce more or less than it carries.
Bytes LoopbackTls::frame(std::uint8_t kind, std::uint32_t declaredLength, ByteView payload) {
    Bytes bytes(packetHeaderSize + payload.size());
    bytes[0] = kind;
    for (int i = 0; i < 4; ++i) {
        bytes[1 + i] = static_cast<std::uint8_t>(declaredLength >> (24 - 8 * i));
    }
    std::copy(payload.begin(), payload.end(), bytes.begin() + packetHeaderSize);
    return bytes;
}

}  // namespace halvex::test
