#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <boost/asio/ssl/context.hpp>

#include <memory>

#include "app/base/Bytes.h"

namespace halvex {

// A certificate joined with its private key, ready to be installed as a TLS server identity.
class TlsIdentity {
  public:
    // The certificate's public key must be the key's; RemoteError unavailable "Não foi possível carregar a
    // identidade deste Mac." when the bytes are no certificate or the two do not belong together.
    TlsIdentity(ByteView certificate, std::shared_ptr<EVP_PKEY> key);

    // Presents this identity on every connection of the context.
    void install(boost::asio::ssl::context& context) const;

    EVP_PKEY* key() const { return key_.get(); }
    X509* certificate() const { return certificate_.get(); }

  private:
    std::shared_ptr<EVP_PKEY> key_;
    std::shared_ptr<X509> certificate_;
};

}  // namespace halvex
