#include "tools/service/UnansweredConnections.h"

#include <sys/socket.h>

namespace halvex::service {

UnansweredConnections::Waiting::Waiting(UnansweredConnections& all, boost::beast::tcp_stream& stream,
                                        ConnectionLimits::Place& place, std::string_view farewell)
    : all_(all),
      stream_(stream),
      place_(place),
      farewell_(farewell),
      entry_(all.waiting_.insert(all.waiting_.end(), this)) {}

UnansweredConnections::Waiting::~Waiting() {
    answered();
}

void UnansweredConnections::Waiting::answered() {
    if (listed_) {
        all_.waiting_.erase(entry_);
        listed_ = false;
    }
}

void UnansweredConnections::Waiting::shed() {
    answered();
    if (!farewell_.empty()) {
        [[maybe_unused]] auto sent = ::send(stream_.socket().native_handle(), farewell_.data(),
                                            farewell_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    // The descriptor and the place are free now; the connection's pending operation ends as aborted.
    stream_.close();
    place_.reset();
}

bool UnansweredConnections::shedOldest() {
    if (waiting_.empty()) {
        return false;
    }
    waiting_.front()->shed();
    return true;
}

}  // namespace halvex::service
