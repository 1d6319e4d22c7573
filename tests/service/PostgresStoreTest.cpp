// The PostgreSQL store's connections on a server of the test's own: calls spread over them, one host's calls
// keep their order, a call for every host runs alone, and a connection made again prepares its statements
// again.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <future>
#include <mutex>

#include "PostgresServer.h"
#include "support/TestHttpServer.h"
#include "support/WaitUntil.h"
#include "tools/service/PostgresStore.h"

namespace halvex {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using service::PostgresStore;

// Each test gets a fresh server and store. Spawned calls make progress only while a test runs
// `io`, and their completions update the two counters there. Events are noted from inside the
// calls, which can block without stopping `io`, so the list has a mutex of its own.
class PostgresStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::PostgresServer::available()) {
            GTEST_SKIP() << "PostgreSQL 15 is not installed";
        }
        database = std::make_unique<test::PostgresServer>();
        store = std::make_unique<PostgresStore>(database->address(), 4);
    }

    // Runs `call` on its own; counts it done, or failed when it threw.
    void spawn(asio::awaitable<void> call) {
        // The exception is counted and not rethrown, so one failing call does not break out of the
        // loop that drives the others.
        asio::co_spawn(io, std::move(call), [this](std::exception_ptr error) { ++(error ? failed : done); });
    }
    void note(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    std::vector<std::string> noted() {
        std::lock_guard lock(mutex);
        return events;
    }

    asio::io_context io;
    // Declared before the store, so it is destroyed after it and the server outlives the store's
    // connections.
    std::unique_ptr<test::PostgresServer> database;
    std::unique_ptr<PostgresStore> store;
    std::size_t done = 0;
    std::size_t failed = 0;
    std::mutex mutex;
    std::vector<std::string> events;
};

TEST_F(PostgresStoreTest, CallsGoAroundAConnectionThatIsHeldAndOneHostsCallsKeepTheirOrder) {
    std::promise<void> release;
    auto held = release.get_future().share();
    // This call occupies its connection until the promise is fulfilled.
    spawn(store->call([&] { held.wait(); }));
    // All twenty must finish while the first call is still blocked; one queued behind it would
    // keep the count below 20.
    for (int index = 0; index < 20; ++index) {
        spawn(store->call([&] { store->mac("none"); }));
    }
    EXPECT_TRUE(test::runUntil(
        io, [&] { return done == 20; }, 20s))
        << "calls done while one is held: " << done;
    release.set_value();
    EXPECT_TRUE(test::runUntil(
        io, [&] { return done == 21; }, 20s));

    // Calls for one host alternate with calls for none, which gives the store a chance to reorder
    // them. The total becomes 21 + 2 * 100 = 221.
    for (int index = 0; index < 100; ++index) {
        spawn(store->callFor("host", [&, index] { note(std::to_string(index)); }));
        spawn(store->call([&] { store->mac("none"); }));
    }
    EXPECT_TRUE(test::runUntil(
        io, [&] { return done == 221; }, 30s));
    auto order = noted();
    // Stops the test on a wrong count, so the indexing below stays in range.
    ASSERT_EQ(order.size(), 100u);
    for (int index = 0; index < 100; ++index) {
        EXPECT_EQ(order[static_cast<std::size_t>(index)], std::to_string(index));
    }
    EXPECT_EQ(failed, 0u);
}

TEST_F(PostgresStoreTest, ACallForEveryHostRunsAfterTheCallsAskedBeforeItAndBeforeThoseAskedAfter) {
    // The name is captured by value because the call runs after this helper has returned. The
    // pause makes calls overlap, so a missing barrier would show in the order.
    auto slow = [&](std::string name) {
        return [this, name] {
            std::this_thread::sleep_for(10ms);
            note(name);
        };
    };
    for (int index = 0; index < 12; ++index) {
        spawn(index % 2 ? store->call(slow("before"))
                        : store->callFor(std::to_string(index), slow("before")));
    }
    spawn(store->callAlone([&] { note("alone"); }));
    for (int index = 0; index < 12; ++index) {
        spawn(index % 2 ? store->call(slow("after")) : store->callFor(std::to_string(index), slow("after")));
    }
    // Counting failures as well ends the wait when a call throws, and the check on `failed` then
    // reports it. The 25 are 12 before, 1 alone and 12 after.
    EXPECT_TRUE(test::runUntil(
        io, [&] { return done + failed == 25; }, 30s));
    auto order = noted();
    ASSERT_EQ(order.size(), 25u);
    // Index 12 means that exactly twelve events came first; with the barrier kept, those are the
    // twelve calls asked before it.
    EXPECT_EQ(std::find(order.begin(), order.end(), "alone") - order.begin(), 12);
    EXPECT_EQ(failed, 0u);
}

TEST_F(PostgresStoreTest, ADatabaseRestartedUnderPreparedStatementsIsUsedAgain) {
    auto looked = [&] {
        // The coroutine uses its lambda's captures, so the lambda must outlive it; as a temporary
        // it lasts until runUntilDone returns. Exceptions become false so that the caller can try
        // again.
        return test::runUntilDone(io, [&]() -> asio::awaitable<bool> {
            try {
                co_await store->callFor("none", [&] { store->mac("none"); });
                co_return true;
            } catch (const std::exception&) {
                co_return false;
            }
        }());
    };
    // Prepares the statement on a connection before the restart cuts it.
    ASSERT_TRUE(looked());
    database->stop();
    ASSERT_TRUE(database->start());
    // Repeated because a look may still fail on a connection that the restart broke.
    EXPECT_TRUE(test::waitUntil(looked, 20s)) << "the statement prepared before the restart runs again";
}

}  // namespace
}  // namespace halvex
