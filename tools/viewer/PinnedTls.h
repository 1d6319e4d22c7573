#pragma once

#include <boost/asio/ssl/context.hpp>

#include <memory>

#include "app/base/Bytes.h"

namespace halvex::viewer {

// A TLS 1.3 client context that accepts exactly the certificate whose DER has the published SHA-256.
std::shared_ptr<boost::asio::ssl::context> pinnedContext(Bytes fingerprint);

}  // namespace halvex::viewer
