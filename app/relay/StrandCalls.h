#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>

#include "app/base/Executors.h"

namespace halvex {

// A completion token for socket operations that a coroutine's cancellation must not reach: a relay
// socket is ended by closing it, which completes every pending operation.
inline auto uncancellable() {
    return boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable);
}

// Runs `operation` on `strand` and brings its result back to the awaiting coroutine's executor. A
// cancellation of the awaiting coroutine runs `cancelled` on the strand instead of reaching the operation,
// which must then end on its own.
template <typename T>
boost::asio::awaitable<T> onStrand(boost::asio::strand<Executor> strand, boost::asio::awaitable<T> operation,
                                   std::function<void()> cancelled) {
    struct Release {
        boost::asio::cancellation_slot slot;
        ~Release() {
            if (slot.is_connected()) {
                slot.clear();
            }
        }
    };
    boost::asio::cancellation_state state = co_await boost::asio::this_coro::cancellation_state;
    Release release{state.slot()};
    if (release.slot.is_connected()) {
        release.slot.assign([strand, cancelled = std::move(cancelled)](boost::asio::cancellation_type) {
            boost::asio::post(strand, cancelled);
        });
    }
    co_return co_await boost::asio::co_spawn(strand, std::move(operation), uncancellable());
}

}  // namespace halvex
