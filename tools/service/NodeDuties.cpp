// What a node of a shared PostgreSQL database owes the others: its heartbeat, writing again what it holds
// when the database comes back, and leaving when it is stopped.

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/base/Log.h"
#include "tools/service/ServiceServer.h"

namespace halvex::service {

namespace asio = boost::asio;

namespace {

constexpr auto heartbeatInterval = std::chrono::seconds(2);
// While the database does not answer, it is tried this often (the store backs off its connections).
constexpr auto retryInterval = std::chrono::milliseconds(500);
// The silence after which nodes are taken for gone, and one heartbeat more: a node that has reached the
// database for less than this cannot tell a silent node from one that could not reach it either.
constexpr auto judgingAfter = std::chrono::seconds(12);

}  // namespace

asio::awaitable<void> ServiceServer::keepNode() {
    asio::steady_timer timer(io_);
    const auto& node = nodes_->node();
    reachedSince_ = std::chrono::steady_clock::now();
    connectionsSeen_ = shared_->figures().connections;
    while (!draining_) {
        timer.expires_after(databaseReady_ ? std::chrono::milliseconds(heartbeatInterval) : retryInterval);
        co_await timer.async_wait(asio::use_awaitable);
        if (draining_) {
            break;
        }
        bool judge = databaseReady_ && std::chrono::steady_clock::now() - reachedSince_ >= judgingAfter;
        try {
            bool known = co_await shared_->call([&] { return shared_->heartbeat(node, judge); });
            // Without its LISTEN this node could neither hear nor acknowledge the others' signals.
            if (!nodes_->listening()) {
                databaseReady_ = false;
                continue;
            }
            // A new connection may follow a restart of the database that no statement of this node saw fail.
            auto connections = shared_->figures().connections;
            if (!known || !databaseReady_ || connections != connectionsSeen_) {
                connectionsSeen_ = connections;
                co_await reassert();
            }
        } catch (const std::exception& error) {
            if (databaseReady_) {
                Log::error(LogCategory::general,
                           std::string("PostgreSQL does not answer; what needs it is answered 503 until it "
                                       "does: ") +
                               error.what());
            }
            databaseReady_ = false;
        }
    }
}

asio::awaitable<void> ServiceServer::reassert() {
    const auto& node = nodes_->node();
    std::vector<std::string> macs;
    for (const auto& [mac, socket] : presence_) {
        macs.push_back(mac);
    }
    std::vector<PostgresStore::HeldInvitation> held;
    auto steady = std::chrono::steady_clock::now();
    auto wall = std::chrono::system_clock::now();
    for (const auto& [code, invitation] : invitations_) {
        auto left =
            std::chrono::duration_cast<std::chrono::system_clock::duration>(invitation.expires - steady);
        held.push_back({code, invitation.mac, wall + left});
    }
    auto elsewhere = co_await shared_->callAlone([&] { return shared_->reassert(node, macs, held); });
    for (const auto& mac : elsewhere) {
        moved(mac);
    }
    if (!databaseReady_) {
        Log::info(LogCategory::general,
                  "PostgreSQL answers again; this node wrote again the presence of its " +
                      std::to_string(macs.size() - elsewhere.size()) + " hosts and " +
                      std::to_string(held.size()) + " invitations");
    }
    databaseReady_ = true;
    reachedSince_ = std::chrono::steady_clock::now();
}

asio::awaitable<void> ServiceServer::drain(std::chrono::seconds grace) {
    draining_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    if (nodes_) {
        const auto& node = nodes_->node();
        try {
            co_await shared_->callAlone([&] { shared_->leave(node); });
        } catch (const std::exception& error) {
            Log::error(LogCategory::general,
                       std::string("this node's presence is left to expire: ") + error.what());
        }
    }
    Log::info(LogCategory::general,
              "stopping: " + std::to_string(presence_.size()) + " hosts are sent to another node");
    for (const auto& [mac, socket] : presence_) {
        socket->close();
    }
    auto relaying = [&] {
        return std::any_of(sessions_.begin(), sessions_.end(),
                           [](const auto& entry) { return entry.second.started; });
    };
    auto deadline = std::chrono::steady_clock::now() + grace;
    asio::steady_timer pause(io_);
    while (relaying() && std::chrono::steady_clock::now() < deadline) {
        pause.expires_after(std::chrono::milliseconds(100));
        co_await pause.async_wait(asio::use_awaitable);
    }
}

}  // namespace halvex::service
