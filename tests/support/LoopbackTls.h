#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "app/base/Bytes.h"
#include "app/session/Packet.h"
#include "support/WaitUntil.h"

namespace halvex::test {

// One io_context running on a background thread (which plays the main thread), and a connected
// pair of TCP sockets on loopback: `accepted` for the side under test, `client` a synchronous TLS
// client the test drives from its own thread.
class LoopbackTls {
  public:
    using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

    LoopbackTls();
    ~LoopbackTls();

    boost::asio::io_context io;
    std::shared_ptr<boost::asio::ssl::context> serverTls;
    std::shared_ptr<boost::asio::ssl::context> clientTls;
    std::unique_ptr<Stream> client;

    // The accepted server socket; take it once.
    boost::asio::ip::tcp::socket takeAccepted();
    // Runs `work` on the io thread and waits for it.
    void onIo(const std::function<void()>& work);
    // Waits until the handlers queued on the io thread so far have run, and those they queue in turn for a
    // few hops (a socket's completion, its strand, the main executor): for things that must not happen.
    void drain();
    // The client's side of the handshake (blocking).
    void clientHandshake();

    void write(ByteView bytes);
    // Reads one framed packet on the client; nothing when the stream ends first.
    std::optional<std::pair<std::uint8_t, Bytes>> readPacket();

    static Bytes frame(std::uint8_t kind, std::uint32_t declaredLength, ByteView payload = {});

  private:
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::optional<boost::asio::ip::tcp::socket> accepted_;
    std::thread runner_;
};

}  // namespace halvex::test
