#pragma once

#include "app/platform/SecretStore.h"

namespace halvex {

// Secret items of the Secret Service on the session bus (GNOME Keyring, KWallet), through libsecret: one item
// per query in the default collection, matched by the query's attributes, its secret the data.
class SecretServiceStore : public SecretStore {
  public:
    // True when a Secret Service answers on the session bus.
    static bool available();

    int update(const Attributes& query, ByteView data) override;
    int add(const Attributes& query, ByteView data) override;
    Lookup copy(const Attributes& query) override;
    int remove(const Attributes& query) override;
};

}  // namespace halvex
