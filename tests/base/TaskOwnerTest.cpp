#include "app/base/TaskOwner.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <optional>

namespace halvex {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(TaskOwnerTest, GoingAwayCancelsEveryWaitingTask) {
    asio::io_context io;
    int aborted = 0;
    std::vector<Task> tasks;
    {
        TaskOwner owner(io.get_executor());
        for (int i = 0; i < 2; ++i) {
            tasks.push_back(owner.spawn(
                [](int& aborted) -> asio::awaitable<void> {
                    asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
                    try {
                        co_await timer.async_wait(asio::use_awaitable);
                    } catch (const boost::system::system_error& e) {
                        aborted += e.code() == asio::error::operation_aborted ? 1 : 0;
                    }
                }(aborted),
                "wait"));
        }
        io.poll();
        EXPECT_TRUE(tasks[0].running());
    }
    io.run();
    EXPECT_EQ(aborted, 2);
    EXPECT_TRUE(tasks[0].finished() && tasks[1].finished());
}

// A wait that completed just before its owner went resumes afterwards: it must see its cancellation.
TEST(TaskOwnerTest, ATaskResumingAfterItsOwnerSeesItsCancellation) {
    for (bool ownerGoes : {true, false}) {
        SCOPED_TRACE(ownerGoes);
        asio::io_context io;
        std::optional<bool> sawCancelled;
        auto owner = std::make_unique<TaskOwner>(io.get_executor());
        std::function<void()> beforeResuming = [&] {
            if (ownerGoes) {
                owner.reset();
            }
        };
        owner->spawn(
            [](std::function<void()>& beforeResuming, std::optional<bool>& saw) -> asio::awaitable<void> {
                auto state = co_await asio::this_coro::cancellation_state;
                auto executor = co_await asio::this_coro::executor;
                // Runs on the loop between this wait's completion and its resumption.
                asio::post(executor, beforeResuming);
                auto resumed = asio::post(executor, asio::use_awaitable);
                co_await std::move(resumed);
                saw = cancelled(state);
            }(beforeResuming, sawCancelled),
            "resume");
        io.run();
        EXPECT_EQ(sawCancelled, ownerGoes);
    }
}

}  // namespace
}  // namespace halvex
