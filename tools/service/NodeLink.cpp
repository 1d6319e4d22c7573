#include "tools/service/NodeLink.h"

#include <libpq-fe.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <iostream>

#include "app/base/Json.h"
#include "tools/service/ServiceHttp.h"
#include "tools/service/ServiceState.h"

namespace halvex::service {

namespace asio = boost::asio;

namespace {

constexpr auto reconnectPause = std::chrono::seconds(1);

}  // namespace

NodeLink::NodeLink(asio::io_context& io, std::string address, PostgresStore& store, Heard heard)
    : io_(io),
      address_(std::move(address)),
      store_(store),
      heard_(std::move(heard)),
      node_(randomToken(12)),
      socket_(io) {
    store_.heartbeat(node_, std::chrono::system_clock::now());
    connect();
}

NodeLink::~NodeLink() {
    disconnect();
    try {
        store_.leave(node_);
    } catch (const std::exception& error) {
        std::cerr << "halvex-service: this node's presence is left to expire: " << error.what() << std::endl;
    }
}

void NodeLink::connect() {
    disconnect();
    listening_ = PQconnectdb(address_.c_str());
    if (PQstatus(listening_) != CONNECTION_OK) {
        // The address may hold a password: name the failure, not the address.
        throw std::runtime_error(std::string("the PostgreSQL database cannot be reached: ") +
                                 PQerrorMessage(listening_));
    }
    auto* listened = PQexec(listening_, "LISTEN halvex_nodes");
    bool ok = PQresultStatus(listened) == PGRES_COMMAND_OK;
    PQclear(listened);
    if (!ok || PQsetnonblocking(listening_, 1) != 0) {
        throw std::runtime_error(std::string("the PostgreSQL database refused to LISTEN: ") +
                                 PQerrorMessage(listening_));
    }
    // A duplicate, so that the descriptor and libpq each close their own.
    socket_.assign(::dup(PQsocket(listening_)));
}

void NodeLink::disconnect() {
    boost::system::error_code ignored;
    socket_.close(ignored);
    PQfinish(listening_);
    listening_ = nullptr;
}

bool NodeLink::drain() {
    if (PQconsumeInput(listening_) == 0) {
        return false;
    }
    while (auto* heard = PQnotifies(listening_)) {
        std::string payload = heard->extra;
        PQfreemem(heard);
        auto fields = stringObjectOf(payload);
        if (fields && fields->contains("mac") && fields->contains("text") && fields->contains("from") &&
            fields->at("from") != node_) {
            heard_(fields->at("mac"), fields->at("text"));
        }
    }
    return true;
}

asio::awaitable<void> NodeLink::listen() {
    for (;;) {
        if (socket_.is_open()) {
            auto [error] = co_await socket_.async_wait(asio::posix::descriptor_base::wait_read,
                                                       asio::as_tuple(asio::use_awaitable));
            if (!error && drain()) {
                continue;
            }
            std::cerr << "halvex-service: the other nodes' signals are heard again once PostgreSQL answers"
                      << std::endl;
            disconnect();
        }
        asio::steady_timer pause(io_, reconnectPause);
        co_await pause.async_wait(asio::use_awaitable);
        try {
            connect();
        } catch (const std::exception&) {
            disconnect();
        }
    }
}

void NodeLink::send(const std::string& mac, const std::string& text) {
    store_.notify(json::serialize(boost::json::object{{"mac", mac}, {"text", text}, {"from", node_}}));
}

}  // namespace halvex::service
