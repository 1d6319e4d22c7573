#include "app/identity/TlsIdentity.h"

#include "app/identity/IdentityError.h"

namespace halvex {

TlsIdentity::TlsIdentity(ByteView certificate, std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {
    const unsigned char* cursor = certificate.data();
    X509* parsed = d2i_X509(nullptr, &cursor, static_cast<long>(certificate.size()));
    certificate_.reset(parsed, X509_free);
    // Trailing bytes mean the stored certificate is not the one that was written.
    if (!parsed || cursor != certificate.data() + certificate.size() || !key_ ||
        X509_check_private_key(parsed, key_.get()) != 1) {
        throw identityError();
    }
}

void TlsIdentity::install(boost::asio::ssl::context& context) const {
    auto* native = context.native_handle();
    if (SSL_CTX_use_certificate(native, certificate_.get()) != 1 ||
        SSL_CTX_use_PrivateKey(native, key_.get()) != 1) {
        throw identityError();
    }
}

}  // namespace halvex
