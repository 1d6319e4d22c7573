#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <functional>
#include <string>

#include "tools/service/PostgresStore.h"

namespace halvex::service {

// This node among the others sharing one PostgreSQL database. Signals for a host whose presence socket is
// on another node are kept in the database for that node, which is woken by a NOTIFY and takes them there;
// it also takes them after every LISTEN, so that none is lost while its LISTEN connection is down. That
// connection is its own, its socket waited on by the io_context and made on the store's thread, so that
// the service's one thread never blocks on it.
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
    // Hears the other nodes until the io_context stops, connecting again when the connection is lost.
    boost::asio::awaitable<void> listen();

  private:
    // LISTENs on a new connection; false when the database does not answer.
    boost::asio::awaitable<bool> connect();
    void disconnect();
    // Takes every notification that arrived and notes whether one woke this node for its signals; false
    // when the connection is lost.
    bool drain(bool& woken);
    // Hands over the signals kept for this node; false when the database does not answer.
    boost::asio::awaitable<bool> collect();

    boost::asio::io_context& io_;
    std::string address_;
    PostgresStore& store_;
    Heard heard_;
    std::string node_;
    struct pg_conn* listening_ = nullptr;
    boost::asio::posix::stream_descriptor socket_;
};

}  // namespace halvex::service
