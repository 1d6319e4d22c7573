#include "tools/service/NodeLink.h"

#include <libpq-fe.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <iostream>

#include "tools/service/ServiceState.h"

namespace halvex::service {

namespace asio = boost::asio;

namespace {

constexpr auto reconnectPause = std::chrono::seconds(1);

bool listenTo(pg_conn* connection, const char* channel) {
    auto* listened = PQexec(connection, (std::string("LISTEN ") + channel).c_str());
    bool ok = PQresultStatus(listened) == PGRES_COMMAND_OK;
    PQclear(listened);
    return ok;
}

}  // namespace

NodeLink::NodeLink(asio::io_context& io, std::string address, PostgresStore& store, Heard heard)
    : io_(io),
      address_(std::move(address)),
      store_(store),
      heard_(std::move(heard)),
      node_(randomToken(12)),
      socket_(io) {
    // Before the service runs, so nothing else uses the store yet.
    store_.heartbeat(node_, std::chrono::system_clock::now());
}

NodeLink::~NodeLink() {
    disconnect();
    try {
        store_.leave(node_);
    } catch (const std::exception& error) {
        std::cerr << "halvex-service: this node's presence is left to expire: " << error.what() << std::endl;
    }
}

asio::awaitable<bool> NodeLink::connect() {
    disconnect();
    // Named by its node, so that an operator can tell the nodes' connections apart in pg_stat_activity.
    auto name = "halvex-service listening " + node_;
    pg_conn* fresh = nullptr;
    co_await store_.call([&] {
        const char* keywords[] = {"dbname", "fallback_application_name", nullptr};
        const char* values[] = {address_.c_str(), name.c_str(), nullptr};
        fresh = PQconnectdbParams(keywords, values, 1);
        if (PQstatus(fresh) != CONNECTION_OK || !listenTo(fresh, PostgresStore::signalChannel) ||
            PQsetnonblocking(fresh, 1) != 0) {
            PQfinish(fresh);
            fresh = nullptr;
        }
    });
    if (!fresh) {
        co_return false;
    }
    listening_ = fresh;
    // A duplicate, so that the descriptor and libpq each close their own.
    socket_.assign(::dup(PQsocket(listening_)));
    co_return true;
}

void NodeLink::disconnect() {
    boost::system::error_code ignored;
    socket_.close(ignored);
    PQfinish(listening_);
    listening_ = nullptr;
}

bool NodeLink::drain(bool& woken) {
    if (PQconsumeInput(listening_) == 0) {
        return false;
    }
    while (auto* heard = PQnotifies(listening_)) {
        woken = woken || heard->extra == node_;
        PQfreemem(heard);
    }
    return true;
}

asio::awaitable<bool> NodeLink::collect() {
    auto now = std::chrono::system_clock::now();
    try {
        auto signals = co_await store_.call([&] { return store_.takeSignals(node_, now); });
        for (const auto& [mac, text] : signals) {
            heard_(mac, text);
        }
        co_return true;
    } catch (const std::exception& error) {
        std::cerr
            << "halvex-service: the signals kept for this node are taken again once PostgreSQL answers: "
            << error.what() << std::endl;
    }
    co_return false;
}

asio::awaitable<void> NodeLink::listen() {
    for (;;) {
        // Once LISTENing, every signal kept from now on wakes this node; those kept before are taken here.
        bool heard = co_await connect();
        if (heard) {
            heard = co_await collect();
        }
        while (heard) {
            auto [error] = co_await socket_.async_wait(asio::posix::descriptor_base::wait_read,
                                                       asio::as_tuple(asio::use_awaitable));
            bool woken = false;
            heard = !error && drain(woken);
            if (heard && woken) {
                heard = co_await collect();
            }
        }
        if (listening_) {
            std::cerr << "halvex-service: the other nodes' signals are heard again once PostgreSQL answers"
                      << std::endl;
            disconnect();
        }
        asio::steady_timer pause(io_, reconnectPause);
        co_await pause.async_wait(asio::use_awaitable);
    }
}

}  // namespace halvex::service
