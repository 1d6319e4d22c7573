#pragma once

#include "app/base/RemoteError.h"
#include "app/base/SecureRandom.h"
#include "app/base/Uuid.h"

namespace halvex {

// The one failure of keys, certificates and identities that cannot be made or used.
inline RemoteError identityError() {
    return RemoteError::unavailable("Não foi possível carregar a identidade deste Mac.");
}

// A random UUID for the identity; a failed random source is the identity's failure.
inline Uuid identityUuid() {
    try {
        return randomUuid();
    } catch (const RandomSourceError&) {
        throw identityError();
    }
}

}  // namespace halvex
