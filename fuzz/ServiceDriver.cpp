/*
 * Runs a service coroutine on the calling thread: it is spawned on the context, the ready handlers
 * are polled, and the value left by the completion handler is returned.
 */
#include "fuzz/ServiceDriver.h"

#include <boost/asio/co_spawn.hpp>

namespace halvex::service {

namespace {

template <typename Result>
std::optional<Result> finished(boost::asio::io_context& io, boost::asio::awaitable<Result> work) {
    std::optional<Result> result;
    boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr error, Result value) {
        if (error) {
            // Rethrowing inside the handler carries the exception out of poll() and so to the
            // caller.
            std::rethrow_exception(error);
        }
        result = std::move(value);
    });
    // A context that ran out of work stays stopped until restarted.
    io.restart();
    // poll() does not block, so a coroutine that still waits leaves the result empty.
    io.poll();
    return result;
}

}  // namespace

std::optional<Response> answerAtOnce(boost::asio::io_context& io, ServiceServer& server,
                                     const Request& request, const boost::asio::ip::address& peer) {
    return finished(io, server.handle(request, peer));
}

std::optional<bool> takeAtOnce(boost::asio::io_context& io, ServiceServer& server, const std::string& text,
                               const Mac& mac, SignalSocket& socket) {
    TokenSockets sockets;
    auto held = sockets.hold({}, {});
    return finished(io, server.presenceMessage(text, mac, socket, *held));
}

}  // namespace halvex::service
