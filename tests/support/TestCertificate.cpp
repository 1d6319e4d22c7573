/*
 * Makes one self-signed certificate and key per process and the two TLS contexts that go with it.
 * The server side takes the context from Pairing::parameters() and puts this certificate in it;
 * the client side accepts whatever certificate it is shown.
 */
#include "support/TestCertificate.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <stdexcept>

#include "app/session/Pairing.h"

namespace halvex::test {

namespace {

struct Material {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;

    Material() {
        key = EVP_EC_gen("P-256");
        certificate = X509_new();
        if (!key || !certificate) {
            throw std::runtime_error("test certificate");
        }
        // The version field counts from zero, so 2 means X.509 v3.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        // Valid from an hour before creation until a day after it, so a slightly different clock
        // does not matter.
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600L * 24);
        X509_set_pubkey(certificate, key);
        auto* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("test"),
                                   -1, -1, 0);
        // Issuer and subject are the same, which makes it self-signed. Signing comes last, because
        // the signature covers the fields set above.
        X509_set_issuer_name(certificate, name);
        if (X509_sign(certificate, key, EVP_sha256()) == 0) {
            throw std::runtime_error("test certificate signature");
        }
    }
};

const Material& material() {
    // Created at the first call and shared by later ones, so each server context presents the same
    // certificate.
    static Material instance;
    return instance;
}

}  // namespace

std::shared_ptr<boost::asio::ssl::context> TestCertificate::server() {
    auto tls = Pairing::parameters().tls;
    SSL_CTX_use_certificate(tls->native_handle(), material().certificate);
    // Set after the certificate, against which OpenSSL checks the key.
    SSL_CTX_use_PrivateKey(tls->native_handle(), material().key);
    return tls;
}

std::shared_ptr<boost::asio::ssl::context> TestCertificate::client() {
    auto tls = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_3_VERSION);
    // No authority vouches for a self-signed certificate, so verification would fail the
    // handshake.
    tls->set_verify_mode(boost::asio::ssl::verify_none);
    return tls;
}

}  // namespace halvex::test
