#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <array>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "app/base/Bytes.h"
#include "app/base/Executors.h"
#include "app/session/LinkMonitor.h"
#include "app/session/Packet.h"

namespace halvex {

// One framed session connection. Cuts the stream into packets with per-kind length limits, frames
// outgoing packets with per-kind in-flight limits, and reports its end exactly once. Every callback
// runs on the main executor; `send` may be called from any thread. The connection's own work runs on
// a private strand of the I/O context ("remote.transport").
class Wire : public std::enable_shared_from_this<Wire> {
  public:
    using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
    using Side = boost::asio::ssl::stream_base::handshake_type;

    // `connection`'s socket must have been made with the I/O executor; `start` performs the TLS
    // handshake of `side` before the wire becomes ready.
    static std::shared_ptr<Wire> make(Stream connection, Side side, Executor main);
    ~Wire();
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    void start();
    // Returns true when the packet was handed to the connection, false when it was dropped. A refused
    // `control` packet also cancels the connection. `complete` runs on the main executor once the
    // connection has processed the packet.
    bool send(Packet kind, ByteView payload, std::function<void()> complete = {});
    // `send` for a payload built in place after packetHeaderSize bytes of room at the start of `frame`,
    // which the wire takes over instead of copying.
    bool sendFrame(Packet kind, Bytes frame, std::function<void()> complete = {});
    // Ends the connection; the wire then reports its end with no error.
    void cancel();
    // Whether a send of `kind` is still in the connection's hands.
    bool busy(Packet kind);

    // The readings of the path this connection's bytes take to the tablet, when known; set before `start`.
    void setLink(std::shared_ptr<LinkMonitor> link) { link_ = std::move(link); }
    const std::shared_ptr<LinkMonitor>& link() const { return link_; }

    // Set before `start`; capture the wire weakly in them.
    std::function<void()> onReady;
    std::function<void(Packet, Bytes)> onPacket;
    // A null error means a clean end (cancelled, or the peer closed the stream between packets).
    std::function<void(std::exception_ptr)> onEnd;

  private:
    struct Connection;
    enum class State { ready, failed, cancelled };

    Wire(Stream connection, Side side, Executor main);

    // Counts a send of `kind` against its in-flight limit; a refused control packet cancels.
    bool reserve(Packet kind);
    void enqueue(Packet kind, Bytes frame, std::function<void()> complete);
    void handleState(State state, boost::system::error_code error);
    // What reading one packet came to: the packet, a header out of bounds, or the stream's end.
    struct Received {
        enum class Outcome { packet, invalid, ended };
        Outcome outcome;
        Packet kind;
        Bytes payload;
        boost::system::error_code error;
    };

    void readPacket();
    void packetReceived(Received received);
    void sent(Packet kind);
    void end(std::exception_ptr error);

    std::shared_ptr<Connection> connection_;
    Executor main_;
    std::mutex lock_;
    std::array<int, packetKindCount + 1> pending_{};
    std::shared_ptr<LinkMonitor> link_;
    bool started_ = false;
    bool finished_ = false;
};

}  // namespace halvex
