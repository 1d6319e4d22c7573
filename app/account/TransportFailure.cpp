/*
 * Sorts the error code of a failed exchange into a ready exception pointer and throws nothing
 * itself. The tests run from specific codes to a whole category, and their order matters because
 * the categories overlap. A code that no test claims is wrapped unchanged.
 */
#include "app/account/TransportFailure.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/system_error.hpp>

#include "app/base/RemoteError.h"

namespace halvex {

namespace {

namespace asio_error = boost::asio::error;
namespace http = boost::beast::http;

bool noNetwork(const boost::system::error_code& error) {
    return error == asio_error::network_unreachable || error == asio_error::network_down ||
           error == asio_error::host_unreachable;
}

// Both time-outs are listed because the operating system's and Beast's own are different codes.
// The end-of-stream codes cover a peer that closes early, be it at the TCP, TLS or HTTP level.
bool cannotConnect(const boost::system::error_code& error) {
    return error == asio_error::timed_out || error == boost::beast::error::timeout ||
           error == asio_error::connection_refused || error == asio_error::connection_reset ||
           error == asio_error::connection_aborted || error == asio_error::broken_pipe ||
           error == asio_error::eof || error == http::error::end_of_stream ||
           error == http::error::partial_message || error == boost::asio::ssl::error::stream_truncated ||
           error == asio_error::host_not_found || error == asio_error::host_not_found_try_again ||
           error == asio_error::no_data || error == asio_error::no_recovery;
}

}  // namespace

std::exception_ptr transportFailure(const boost::system::error_code& error) {
    if (noNetwork(error)) {
        return std::make_exception_ptr(
            RemoteError::unavailable("Sem conexão com a internet. Confira a rede e tente novamente."));
    }
    if (cannotConnect(error)) {
        return std::make_exception_ptr(RemoteError::unavailable(
            "Não foi possível conectar ao Halvex OS. Tente novamente em instantes."));
    }
    // Matches every code of Beast's HTTP category, exceeded header and body limits included.
    // end_of_stream and partial_message belong to it too, so cannotConnect has to run first or a
    // dropped connection would be reported as an invalid packet.
    if (error.category() == make_error_code(http::error::bad_version).category()) {
        return std::make_exception_ptr(RemoteError::invalidPacket());
    }
    // TLS failures such as a rejected certificate end here.
    return std::make_exception_ptr(boost::system::system_error(error));
}

}  // namespace halvex
