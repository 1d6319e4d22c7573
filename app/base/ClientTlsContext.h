#pragma once

#include <boost/asio/ssl/context.hpp>

namespace halvex {

// The TLS client context for the account service and its relay: the system's certificate store and
// peer verification. One per process; callers add host-name verification and SNI per connection.
boost::asio::ssl::context& clientTlsContext();

}  // namespace halvex
