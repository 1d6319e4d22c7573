/*
 * Lists connections that have not been answered yet, so that one can be given up to make room. The
 * list is shared between threads under mutex_, while a connection's stream is touched only on its
 * own executor, to which shedOldest() posts the closing.
 */
#include "tools/service/UnansweredConnections.h"

#include <boost/asio/post.hpp>

#include <sys/socket.h>

namespace halvex::service {

UnansweredConnections::Waiting::Waiting(UnansweredConnections& all, std::uint64_t accepted,
                                        boost::beast::tcp_stream& stream, ConnectionLimits::Place& place,
                                        std::string_view farewell)
    : all_(all),
      stream_(stream),
      executor_(stream.get_executor()),
      place_(place),
      slot_(place),
      farewell_(farewell),
      accepted_(accepted),
      alive_(std::make_shared<Waiting*>(this)) {
    // Numbers must be distinct, since answered() erases by number.
    std::lock_guard lock(all.mutex_);
    all.waiting_.emplace(accepted, this);
}

UnansweredConnections::Waiting::~Waiting() {
    answered();
}

void UnansweredConnections::Waiting::answered() {
    std::lock_guard lock(all_.mutex_);
    if (listed_) {
        all_.waiting_.erase(accepted_);
        listed_ = false;
    }
}

void UnansweredConnections::Waiting::shed() {
    if (!farewell_.empty()) {
        // One attempt that neither blocks nor raises SIGPIPE; the connection closes whether or not
        // it succeeds.
        [[maybe_unused]] auto sent = ::send(stream_.socket().native_handle(), farewell_.data(),
                                            farewell_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    // The connection's pending operation ends as aborted.
    stream_.close();
    place_.reset();
}

bool UnansweredConnections::shedOldest(std::function<void()> closed) {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
        return false;
    }
    // Stays valid while the lock is held, because the destructor needs the same lock to leave the
    // list.
    auto* oldest = waiting_.begin()->second;
    waiting_.erase(waiting_.begin());
    oldest->listed_ = false;
    if (auto slot = oldest->slot_.lock()) {
        slot->free();
    }
    boost::asio::post(oldest->executor_, [alive = std::weak_ptr(oldest->alive_), closed = std::move(closed)] {
        // Gone meanwhile: it closed by itself.
        if (auto waiting = alive.lock()) {
            (*waiting)->shed();
        }
        // Runs in either case, on the connection's executor.
        closed();
    });
    return true;
}

bool UnansweredConnections::empty() const {
    std::lock_guard lock(mutex_);
    return waiting_.empty();
}

}  // namespace halvex::service
