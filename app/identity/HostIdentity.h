#pragma once

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "app/base/Bytes.h"
#include "app/base/Uuid.h"
#include "app/identity/TlsIdentity.h"
#include "app/session/Pairing.h"

namespace halvex {

class HalvexKeychain;

// This computer's long-lived identity for one account: a P-256 key, its self-signed session certificate,
// the `macID` the service knows it by and the pairing published with presence.
struct HostIdentity {
    // The stored form, kept under "mac-sharing-v1-<account>" and never rewritten.
    struct Saved {
        Uuid id;
        Bytes privateKey;
        Bytes certificate;
        std::string code;

        boost::json::value toJson() const;
        // JsonError when a key is missing, of the wrong type or not Base64 / a UUID.
        static Saved fromJson(const boost::json::value& value);

        bool operator==(const Saved&) const = default;
    };

    using Clock = std::function<std::chrono::system_clock::time_point()>;

    TlsIdentity identity;
    Pairing pairing;
    Saved saved;

    const Uuid& macID() const { return saved.id; }

    // The account's identity, created and stored the first time. Keychain and decoding failures pass
    // unchanged; a stored record that cannot be used fails every time and stays in place.
    static HostIdentity load(HalvexKeychain& keychain, std::int64_t accountID,
                             const Clock& clock = std::chrono::system_clock::now);

    static std::string key(std::int64_t accountID);
};

}  // namespace halvex
