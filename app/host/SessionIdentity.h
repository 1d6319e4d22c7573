#pragma once

#include <boost/asio/ssl/context.hpp>

#include <functional>

#include "app/base/Uuid.h"
#include "app/session/Pairing.h"

namespace halvex {

// The host identity loaded for an account, as the listener needs it.
struct SessionIdentity {
    Pairing pairing;
    // The saved identity's `id`: this computer's identifier for the account.
    Uuid macID{};
    // Puts the certificate and its private key on the listener's TLS context; RemoteError unavailable
    // "Não foi possível iniciar o TLS." when they cannot be used.
    std::function<void(boost::asio::ssl::context&)> install;
};

}  // namespace halvex
