#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>

#include <chrono>

#include "app/base/Executors.h"
#include "tools/service/ServiceStream.h"

namespace halvex::viewer {

// Connects to the host and port of a service address (http, https, ws or wss): TLS for https and wss,
// verified against the system's trust (the file SSL_CERT_FILE names, when set) with the host name checked.
// The connection's time limit is `limit` until the caller changes it. The errors of resolving, connecting and
// the handshake pass on.
boost::asio::awaitable<service::ServiceClientStream> connectToService(Executor executor, boost::urls::url url,
                                                                      std::chrono::seconds limit);

}  // namespace halvex::viewer
