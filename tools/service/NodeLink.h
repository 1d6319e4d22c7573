#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <functional>
#include <string>

#include "tools/service/PostgresStore.h"

namespace halvex::service {

// This node among the others sharing one PostgreSQL database. Signals for a host whose presence socket is
// on another node go out with NOTIFY; those for the hosts here are heard with LISTEN on a connection of its
// own, whose socket is waited on by the io_context so that the service's one thread never blocks on it.
class NodeLink {
  public:
    // A signal `text` for the host `mac`; an empty text says that the host's presence socket opened on
    // another node.
    using Heard = std::function<void(const std::string& mac, const std::string& text)>;

    // std::runtime_error when the database cannot be reached.
    NodeLink(boost::asio::io_context& io, std::string address, PostgresStore& store, Heard heard);
    // Leaves: the presence sockets and invitations of this node are forgotten at once.
    ~NodeLink();
    NodeLink(const NodeLink&) = delete;
    NodeLink& operator=(const NodeLink&) = delete;

    const std::string& node() const { return node_; }
    PostgresStore& store() { return store_; }
    // Hears the other nodes until the io_context stops, connecting again when the connection is lost.
    boost::asio::awaitable<void> listen();
    void send(const std::string& mac, const std::string& text);

  private:
    void connect();
    void disconnect();
    // Hands over every notification that arrived; false when the connection is lost.
    bool drain();

    boost::asio::io_context& io_;
    std::string address_;
    PostgresStore& store_;
    Heard heard_;
    std::string node_;
    struct pg_conn* listening_ = nullptr;
    boost::asio::posix::stream_descriptor socket_;
};

}  // namespace halvex::service
