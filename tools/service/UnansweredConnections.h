#pragma once

#include <boost/beast/core/tcp_stream.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "tools/service/ConnectionLimits.h"

namespace halvex::service {

// The connections that hold a place without having completed a request, oldest first. At the overall limit
// the oldest is shed for a newcomer, so that connections that only wait cannot keep everyone else out. The
// list is kept from the connections' threads and shed from the node's state executor.
class UnansweredConnections {
  public:
    // One connection's time on the list, from its acceptance to its first complete request; made and ended
    // on the connection's thread.
    class Waiting {
      public:
        // `farewell` is written before a shed connection is closed; empty when the connection speaks TLS.
        // `accepted` orders the connections as they were accepted, whichever thread lists them first.
        Waiting(UnansweredConnections& all, std::uint64_t accepted, boost::beast::tcp_stream& stream,
                ConnectionLimits::Place& place, std::string_view farewell);
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;
        ~Waiting();

        void answered();

      private:
        friend class UnansweredConnections;
        // On the connection's thread, once its place was freed.
        void shed();

        UnansweredConnections& all_;
        boost::beast::tcp_stream& stream_;
        boost::beast::tcp_stream::executor_type executor_;
        ConnectionLimits::Place& place_;
        // Freed at once when shed, so that the newcomer takes it.
        std::weak_ptr<ConnectionLimits::Slot> slot_;
        std::string_view farewell_;
        std::uint64_t accepted_;
        bool listed_ = true;
        // Tells the shedding posted to the connection's thread whether the connection is still waiting.
        std::shared_ptr<Waiting*> alive_;
    };

    // Frees the oldest one's place now and closes it on its thread, then calls `closed` there; false when
    // there is none.
    bool shedOldest(std::function<void()> closed);
    bool empty() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Waiting*> waiting_;
};

}  // namespace halvex::service
