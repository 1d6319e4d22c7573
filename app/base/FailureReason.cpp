/*
 * Translates error codes into short Portuguese reasons by testing groups of related codes in turn.
 * Exceptions are first reduced to the code they carry, if they have one, and otherwise keep their
 * own text. That text passes through errorText, so source locations don't reach the reader.
 */
#include "app/base/FailureReason.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/system/system_error.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "app/base/ErrorText.h"

namespace halvex {

namespace {

namespace error = boost::asio::error;
using boost::system::errc::make_error_code;
namespace errc = boost::system::errc;

}  // namespace

std::string failureReason(const boost::system::error_code& code) {
    if (code == error::connection_refused) {
        return "a conexão foi recusada";
    }
    if (code == error::timed_out || code == boost::beast::error::timeout) {
        return "não houve resposta a tempo";
    }
    if (code == error::host_not_found || code == error::host_not_found_try_again || code == error::no_data) {
        return "o endereço não foi encontrado";
    }
    if (code == error::network_unreachable || code == error::network_down ||
        code == error::host_unreachable) {
        return "a rede não está disponível";
    }
    // A TLS stream cut off without a proper shutdown counts as an interrupted connection, not as a
    // TLS failure.
    if (code == error::connection_reset || code == error::connection_aborted || code == error::broken_pipe ||
        code == error::eof || code == boost::asio::ssl::error::stream_truncated) {
        return "a conexão foi interrompida";
    }
    if (code == make_error_code(errc::permission_denied)) {
        return "permissão negada";
    }
    if (code == make_error_code(errc::no_such_file_or_directory)) {
        return "o arquivo ou a pasta não existe";
    }
    if (code == make_error_code(errc::no_space_on_device)) {
        return "não há espaço no disco";
    }
    if (code.category() == boost::asio::error::get_ssl_category()) {
        // The value is OpenSSL's packed error number, which also names the library; ERR_GET_REASON
        // takes out the reason that can be compared.
        return ERR_GET_REASON(static_cast<unsigned long>(code.value())) == SSL_R_CERTIFICATE_VERIFY_FAILED
                   ? "o certificado do servidor não foi aceito"
                   : "a conexão segura falhou";
    }
    return errorText(code.message());
}

std::string failureReason(const std::exception& error) {
    // The code is preferred to what(), whose text would bypass the translations above.
    if (const auto* system = dynamic_cast<const boost::system::system_error*>(&error)) {
        return failureReason(system->code());
    }
    return errorText(error);
}

// For a refused connection on Linux this gives "a conexão foi recusada (Connection refused)", so
// the log keeps the words that can be searched for.
std::string failureCause(const std::exception& error) {
    if (const auto* system = dynamic_cast<const boost::system::system_error*>(&error)) {
        return failureReason(system->code()) + " (" + errorText(system->code().message()) + ")";
    }
    return errorText(error);
}

}  // namespace halvex
