#pragma once

#include <boost/asio/ssl/context.hpp>

#include <memory>

namespace halvex::test {

// Server and client TLS 1.3 contexts around a throw-away self-signed P-256 certificate made once per
// process. The client does not verify the server; tests that pin certificates do so themselves.
struct TestCertificate {
    static std::shared_ptr<boost::asio::ssl::context> server();
    static std::shared_ptr<boost::asio::ssl::context> client();
};

}  // namespace halvex::test
