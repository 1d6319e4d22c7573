#pragma once

#include <string>

#include "app/platform/SecretStore.h"

namespace halvex {

// Secret items of the Secret Service on the session bus (GNOME Keyring, KWallet), through libsecret: one item
// per query in the default collection, matched by the query's attributes, its secret the data.
class SecretServiceStore : public SecretStore {
  public:
    // True when a Secret Service answers on the session bus within a short wait and has an unlocked
    // default collection; otherwise `reason`, when given, receives why not.
    static bool available(std::string* reason = nullptr);

    int update(const Attributes& query, ByteView data) override;
    int add(const Attributes& query, ByteView data) override;
    Lookup copy(const Attributes& query) override;
    int remove(const Attributes& query) override;
};

}  // namespace halvex
