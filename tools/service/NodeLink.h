#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tools/service/PostgresStore.h"

namespace halvex::service {

// This node among the others sharing one PostgreSQL database. Signals for a host whose presence socket is
// on another node are kept in the database for that node, which is woken by a NOTIFY on its own channel and
// takes them there; it also takes them after every LISTEN, so that none is lost while its LISTEN connection
// is down. A signal may ask its node to acknowledge it, which that node does on the asker's channel. The
// LISTEN connection is its own, its socket waited on by the io_context and made on the store's thread, so
// that the service's thread never blocks on it.
class NodeLink {
  public:
    // A signal `text` for the host `mac`; an empty text says that the host's presence socket opened on
    // another node. Whether the host's presence socket is on this node.
    using Heard = std::function<bool(const std::string& mac, const std::string& text)>;

    // std::runtime_error when the database cannot be reached.
    NodeLink(boost::asio::io_context& io, std::string address, PostgresStore& store, Heard heard);
    ~NodeLink();
    NodeLink(const NodeLink&) = delete;
    NodeLink& operator=(const NodeLink&) = delete;

    const std::string& node() const { return node_; }
    // Whether the LISTEN connection is up, for the metrics page.
    bool listening() const { return listening_ != nullptr; }
    // Hears the other nodes until the io_context stops, connecting again when the connection is lost.
    boost::asio::awaitable<void> listen();

    // A number for a signal that asks for an acknowledgement, to be kept with it; `acknowledged` then waits.
    std::uint64_t expect();
    // Whether the node holding the host had it, once it said so; nothing when it did not within `limit`.
    boost::asio::awaitable<std::optional<bool>> acknowledged(std::uint64_t ack,
                                                             std::chrono::milliseconds limit);
    // Stops expecting the acknowledgement of a signal that was not kept.
    void forget(std::uint64_t ack) { waiters_.erase(ack); }

  private:
    struct Waiter {
        explicit Waiter(boost::asio::io_context& io)
            : timer(io, boost::asio::steady_timer::time_point::max()) {}
        boost::asio::steady_timer timer;
        std::optional<bool> delivered;
    };

    // LISTENs on a new connection; false when the database does not answer.
    boost::asio::awaitable<bool> connect();
    void disconnect();
    // Takes every notification that arrived, handing over acknowledgements and noting whether one woke this
    // node for its signals; false when the connection is lost.
    bool drain(bool& woken);
    // Hands over the signals kept for this node and acknowledges those that ask; false when the database
    // does not answer.
    boost::asio::awaitable<bool> collect();

    boost::asio::io_context& io_;
    std::string address_;
    PostgresStore& store_;
    Heard heard_;
    std::string node_;
    struct pg_conn* listening_ = nullptr;
    boost::asio::posix::stream_descriptor socket_;
    std::uint64_t serial_ = 0;
    std::map<std::uint64_t, std::shared_ptr<Waiter>> waiters_;
};

}  // namespace halvex::service
