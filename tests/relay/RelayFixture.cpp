#include "RelayFixture.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>

#include "support/WaitUntil.h"

namespace halvex::test {

RelayFixture::RelayFixture() = default;

bool RelayFixture::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return test::runUntil(io, done, limit);
}

void RelayFixture::runQuietPeriod(std::chrono::milliseconds period) {
    test::runQuietPeriod(io, period);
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
