/*
 * Builds the shared context on first use; later calls return the same object, so changing it
 * affects connections made afterwards.
 */
#include "app/base/ClientTlsContext.h"

namespace halvex {

boost::asio::ssl::context& clientTlsContext() {
    static boost::asio::ssl::context context = [] {
        boost::asio::ssl::context made(boost::asio::ssl::context::tls_client);
        made.set_default_verify_paths();
        made.set_verify_mode(boost::asio::ssl::verify_peer);
        return made;
    }();
    return context;
}

}  // namespace halvex
