#pragma once

#include <boost/beast/core/tcp_stream.hpp>

#include <list>
#include <string_view>

#include "tools/service/ConnectionLimits.h"

namespace halvex::service {

// The connections that hold a place without having completed a request, oldest first. At the overall limit
// the oldest is shed for a newcomer, so that connections that only wait cannot keep everyone else out.
class UnansweredConnections {
  public:
    // One connection's time on the list, from its acceptance to its first complete request.
    class Waiting {
      public:
        // `farewell` is written before a shed connection is closed; empty when the connection speaks TLS.
        Waiting(UnansweredConnections& all, boost::beast::tcp_stream& stream, ConnectionLimits::Place& place,
                std::string_view farewell);
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;
        ~Waiting();

        void answered();

      private:
        friend class UnansweredConnections;
        void shed();

        UnansweredConnections& all_;
        boost::beast::tcp_stream& stream_;
        ConnectionLimits::Place& place_;
        std::string_view farewell_;
        bool listed_ = true;
        std::list<Waiting*>::iterator entry_;
    };

    // Closes the oldest and frees its place; false when there is none.
    bool shedOldest();
    bool empty() const { return waiting_.empty(); }

  private:
    std::list<Waiting*> waiting_;
};

}  // namespace halvex::service
