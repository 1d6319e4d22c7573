#include "RelayFixture.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>

namespace halvex::test {

RelayFixture::RelayFixture() = default;

bool RelayFixture::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        io.restart();
        io.run_for(std::chrono::milliseconds(2));
    }
    return done();
}

void RelayFixture::runFor(std::chrono::milliseconds duration) {
    runUntil([] { return false; }, duration);
}

std::shared_ptr<Running> RelayFixture::spawn(boost::asio::awaitable<void> work) {
    auto running = std::make_shared<Running>();
    boost::asio::co_spawn(
        io, std::move(work),
        boost::asio::bind_cancellation_slot(running->signal.slot(), [running](std::exception_ptr failure) {
            running->failure = failure;
            running->done = true;
        }));
    return running;
}

std::pair<std::shared_ptr<RelaySocket>, std::shared_ptr<TestRelayServer::Peer>> RelayFixture::open(
    const std::string& path) {
    auto before = server.peers().size();
    auto socket = RelaySocket::make(io.get_executor(), service.socket(path, "token-1"));
    socket->resume();
    runUntil([&] { return server.peers().size() > before; });
    EXPECT_EQ(server.peers().size(), before + 1);
    return {socket, server.peers().empty() ? nullptr : server.peers().back()};
}

}  // namespace halvex::test
