/*
 * Builds a TLS client context that trusts one certificate by its SHA-256 instead of by issuer or
 * host name; the callback keeps its own copy of the fingerprint, so the context may outlive the
 * caller's.
 */
#include "tools/viewer/PinnedTls.h"

#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace halvex::viewer {

namespace asio = boost::asio;

std::shared_ptr<asio::ssl::context> pinnedContext(Bytes fingerprint) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_3_VERSION);
    context->set_verify_mode(asio::ssl::verify_peer);
    context->set_verify_callback([fingerprint](bool, asio::ssl::verify_context& verify) {
        auto* store = verify.native_handle();
        // The chain is judged by its leaf alone: the host's certificate is self-signed.
        if (X509_STORE_CTX_get_error_depth(store) > 0) {
            return true;
        }
        // With a null output pointer i2d_X509 allocates the DER itself, hence the OPENSSL_free
        // once the digest is taken. A missing certificate becomes length -1 and fails the
        // handshake.
        auto* certificate = X509_STORE_CTX_get_current_cert(store);
        unsigned char* der = nullptr;
        int length = certificate ? i2d_X509(certificate, &der) : -1;
        if (length <= 0) {
            return false;
        }
        Bytes digest(SHA256_DIGEST_LENGTH);
        SHA256(der, static_cast<std::size_t>(length), digest.data());
        OPENSSL_free(der);
        return digest == fingerprint;
    });
    return context;
}

}  // namespace halvex::viewer
