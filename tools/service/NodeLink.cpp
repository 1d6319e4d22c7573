/*
 * Keeps a PostgreSQL LISTEN connection for one node and turns its notifications into work.
 * listen() runs a loop: connect, collect what was already kept, then wait for the socket to become
 * readable and drain it, collecting again after a wake-up. Any failure drops back to a pause and a
 * new connection. A notification is either empty, meaning signals wait in the database, or an
 * acknowledgement such as "7 1". The latter meets expect() and acknowledged() in waiters_, where
 * the sender of a signal waits for it.
 */
#include "tools/service/NodeLink.h"

#include <libpq-fe.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <charconv>

#include "app/base/Log.h"
#include "tools/service/ServiceState.h"

namespace halvex::service {

namespace asio = boost::asio;

namespace {

constexpr auto reconnectPause = std::chrono::seconds(1);

// PQexec may return null when the connection is broken; PQresultStatus then reports a fatal error
// and PQclear does nothing, so both take it as it comes.
bool listenTo(pg_conn* connection, const std::string& channel) {
    // The channel is a name of the service's own; quoted, since node names mix cases and dashes.
    auto* listened = PQexec(connection, ("LISTEN \"" + channel + "\"").c_str());
    bool ok = PQresultStatus(listened) == PGRES_COMMAND_OK;
    PQclear(listened);
    return ok;
}

}  // namespace

// The name is random for each object, so a restarted service is a new node with a new channel.
NodeLink::NodeLink(asio::io_context& io, std::string address, PostgresStore& store, Heard heard)
    : io_(io),
      address_(std::move(address)),
      store_(store),
      heard_(std::move(heard)),
      node_(randomToken(12)),
      socket_(io) {
    // Before the service runs, so nothing else uses the store yet.
    store_.heartbeat(node_, false);
}

NodeLink::~NodeLink() {
    disconnect();
}

asio::awaitable<bool> NodeLink::connect() {
    disconnect();
    // Named by its node, so that an operator can tell the nodes' connections apart in pg_stat_activity.
    auto name = "halvex-service listening " + node_;
    auto channel = PostgresStore::channelOf(node_);
    pg_conn* fresh = nullptr;
    // The coroutine is suspended until the lambda ends, so capturing its locals by reference
    // holds. `fresh` stays null on each failure.
    co_await store_.call([&] {
        try {
            fresh = PostgresConnection::open(address_, name);
        } catch (const std::exception&) {
            return;
        }
        if (!listenTo(fresh, channel) || PQsetnonblocking(fresh, 1) != 0) {
            PQfinish(fresh);
            fresh = nullptr;
        }
    });
    if (!fresh) {
        co_return false;
    }
    // Set only once LISTEN has succeeded, so listening() does not report a connection still being
    // prepared.
    listening_ = fresh;
    // A duplicate, so that the descriptor and libpq each close their own.
    socket_.assign(::dup(PQsocket(listening_)));
    co_return true;
}

// May be called repeatedly: PQfinish accepts null, and clearing the pointer prevents a second
// release.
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
        // This view points into the notification, so it must not be used after PQfreemem.
        std::string_view payload(heard->extra);
        auto space = payload.find(' ');
        std::uint64_t ack = 0;
        if (payload.empty()) {
            woken = true;
        } else if (space != std::string_view::npos &&
                   std::from_chars(payload.data(), payload.data() + space, ack).ec == std::errc()) {
            // "7 1" sets waiter 7 to true and "7 0" to false. A number no longer in the map,
            // having timed out or been forgotten, is ignored.
            auto waiter = waiters_.find(ack);
            if (waiter != waiters_.end()) {
                waiter->second->delivered = payload.substr(space + 1) == "1";
                waiter->second->timer.cancel();
            }
        }
        PQfreemem(heard);
    }
    return true;
}

asio::awaitable<bool> NodeLink::collect() {
    auto now = std::chrono::system_clock::now();
    try {
        auto signals = co_await store_.call([&] { return store_.takeSignals(node_, now); });
        std::vector<bool> delivered;
        bool asked = false;
        for (const auto& signal : signals) {
            // Kept in the order of `signals`, since acknowledge() receives both lists and pairs
            // them by position.
            delivered.push_back(heard_(signal.mac, signal.text));
            asked = asked || !signal.origin.empty();
        }
        if (asked) {
            co_await store_.call([&] { store_.acknowledge(signals, delivered); });
        }
        co_return true;
    } catch (const std::exception& error) {
        Log::error(LogCategory::general,
                   std::string("the signals kept for this node are taken again once PostgreSQL answers: ") +
                       error.what());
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
        // Null when connect() itself failed, so repeated attempts during an outage do not repeat
        // this message.
        if (listening_) {
            Log::error(LogCategory::general,
                       "the other nodes' signals are heard again once PostgreSQL answers");
            disconnect();
        }
        asio::steady_timer pause(io_, reconnectPause);
        co_await pause.async_wait(asio::use_awaitable);
    }
}

// Call this before the signal is kept, or its acknowledgement could arrive with no waiter to find.
std::uint64_t NodeLink::expect() {
    waiters_.emplace(++serial_, std::make_shared<Waiter>(io_));
    return serial_;
}

asio::awaitable<std::optional<bool>> NodeLink::acknowledged(std::uint64_t ack,
                                                            std::chrono::milliseconds limit) {
    auto found = waiters_.find(ack);
    if (found == waiters_.end()) {
        co_return std::nullopt;
    }
    // Shares ownership, so the waiter outlives a forget() during the wait.
    auto waiter = found->second;
    // Tests whether an answer came, not what it says: an early "no" also skips the wait. Otherwise
    // the timer ends by expiry, leaving nothing, or by drain() cancelling it.
    if (!waiter->delivered) {
        waiter->timer.expires_after(limit);
        co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    waiters_.erase(ack);
    co_return waiter->delivered;
}

}  // namespace halvex::service
