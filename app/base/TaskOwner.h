#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>

#include <string>
#include <vector>

#include "app/base/Executors.h"
#include "app/base/Task.h"

namespace halvex {

// Background tasks that end with the object holding them: destroying the owner (or `cancelAll`) cancels
// every task it spawned. A task of the owner may therefore use the owner after a `co_await` once it has
// seen that its own cancellation state is clear; it needs no weak handle to the owner.
class TaskOwner {
  public:
    // Destroy it on the main thread while its loop runs: a cancellation emitted from elsewhere reaches the
    // tasks only later, after waits already completed may have resumed them.
    explicit TaskOwner(Executor main) : main_(std::move(main)) {}
    ~TaskOwner() { cancelAll(); }
    TaskOwner(const TaskOwner&) = delete;
    TaskOwner& operator=(const TaskOwner&) = delete;

    // A task bound to the main thread; the returned handle may cancel it alone.
    Task spawn(boost::asio::awaitable<void> body, std::string name);
    // Cancels every task still running. Call on the main thread only.
    void cancelAll();

  private:
    Executor main_;
    std::vector<Task> tasks_;
};

// Whether the task whose live cancellation state is `state` was cancelled.
inline bool cancelled(const boost::asio::cancellation_state& state) {
    return state.cancelled() != boost::asio::cancellation_type::none;
}

}  // namespace halvex
