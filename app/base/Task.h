#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "app/base/Executors.h"

namespace halvex {

// A background task bound to the main thread: a coroutine spawned on the main executor with a
// cancellation slot. Destroying the handle leaves the task running; `cancel` is terminal.
class Task {
  public:
    Task() = default;

    // `name` appears in the log when the coroutine lets an exception escape.
    static Task spawn(const Executor& main, boost::asio::awaitable<void> body, std::string name);

    // Emits terminal cancellation. Call on the main thread only.
    void cancel();
    bool finished() const { return state_ && state_->finished; }
    // True while a task was spawned into this handle and has not finished.
    bool running() const { return state_ && !state_->finished; }

  private:
    struct State {
        boost::asio::cancellation_signal signal;
        bool finished = false;
    };
    std::shared_ptr<State> state_;
};

}  // namespace halvex
