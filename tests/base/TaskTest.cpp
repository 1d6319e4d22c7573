#include "app/base/Task.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/base/Log.h"

namespace halvex {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

asio::awaitable<void> sleepThenMark(std::chrono::milliseconds duration, bool& woke, bool& aborted) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    try {
        co_await timer.async_wait(asio::use_awaitable);
        woke = true;
    } catch (const boost::system::system_error& e) {
        aborted = e.code() == asio::error::operation_aborted;
        throw;
    }
}

TEST(TaskTest, RunsToCompletion) {
    asio::io_context io;
    bool woke = false;
    bool aborted = false;
    auto task = Task::spawn(io.get_executor(), sleepThenMark(1ms, woke, aborted), "sleep");
    EXPECT_TRUE(task.running());
    io.run();
    EXPECT_TRUE(task.finished());
    EXPECT_TRUE(woke);
}

TEST(TaskTest, CancelEndsTheWaitWithOperationAbortedAndLogsNothing) {
    std::vector<std::string> lines;
    auto previous =
        Log::setSink([&](LogCategory, LogLevel, std::string_view line) { lines.emplace_back(line); });
    asio::io_context io;
    bool woke = false;
    bool aborted = false;
    auto task = Task::spawn(io.get_executor(), sleepThenMark(1h, woke, aborted), "long sleep");
    io.poll();
    task.cancel();
    io.run();
    Log::setSink(previous);
    EXPECT_TRUE(task.finished());
    EXPECT_FALSE(woke);
    EXPECT_TRUE(aborted);
    EXPECT_TRUE(lines.empty());
}

TEST(TaskTest, CancelBeforeTheFirstStepAndDroppingTheHandle) {
    asio::io_context io;
    bool wokeCancelled = false;
    bool wokeDropped = false;
    bool aborted = false;
    auto cancelled = Task::spawn(io.get_executor(), sleepThenMark(1h, wokeCancelled, aborted), "cancelled");
    cancelled.cancel();
    // Dropping a handle does not cancel its task.
    Task::spawn(io.get_executor(), sleepThenMark(1ms, wokeDropped, aborted), "dropped");
    io.run();
    EXPECT_TRUE(cancelled.finished());
    EXPECT_FALSE(wokeCancelled);
    EXPECT_TRUE(wokeDropped);
}

TEST(TaskTest, AnEscapedExceptionIsLogged) {
    std::vector<std::string> lines;
    auto previous =
        Log::setSink([&](LogCategory, LogLevel, std::string_view line) { lines.emplace_back(line); });
    asio::io_context io;
    auto failing = []() -> asio::awaitable<void> {
        throw std::runtime_error("quebrou");
        co_return;
    };
    auto task = Task::spawn(io.get_executor(), failing(), "falha");
    io.run();
    Log::setSink(previous);
    EXPECT_TRUE(task.finished());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("quebrou"), std::string::npos);
}

}  // namespace
}  // namespace halvex
