/*
 * Loads an account's identity from the keychain, or creates and stores one when there is none.
 * Both paths end in `rebuild`, which derives the TLS identity and the pairing from the saved
 * record, so a new identity is assembled just as a reloaded one is. Errors are left to the caller.
 */
#include "app/identity/HostIdentity.h"

#include "app/account/HalvexKeychain.h"
#include "app/base/Base64.h"
#include "app/base/Json.h"
#include "app/base/Sha256.h"
#include "app/identity/IdentityError.h"
#include "app/identity/P256Key.h"
#include "app/identity/SessionCertificate.h"

namespace halvex {

namespace {

Bytes base64Field(const boost::json::object& object, std::string_view key) {
    auto bytes = Base64::decode(json::requiredString(object, key));
    if (!bytes) {
        throw JsonError("Expected Base64 data for key \"" + std::string(key) + "\".");
    }
    return std::move(*bytes);
}

HostIdentity rebuild(HostIdentity::Saved saved, std::shared_ptr<EVP_PKEY> key) {
    TlsIdentity identity(saved.certificate, std::move(key));
    auto pairing = Pairing::fromCode(saved.code);
    // `saved` is moved last, after the certificate and code have been read from it.
    return HostIdentity{std::move(identity), std::move(pairing), std::move(saved)};
}

HostIdentity fromSaved(HostIdentity::Saved saved) {
    auto key = P256Key::fromPrivateRepresentation(saved.privateKey);
    if (!key) {
        throw identityError();
    }
    return rebuild(std::move(saved), std::move(key));
}

HostIdentity create(std::chrono::system_clock::time_point now) {
    auto key = P256Key::generate();
    auto publicKey = P256Key::publicRepresentation(key.get());
    auto privateKey = P256Key::privateRepresentation(key.get());
    // The exports accept a null key and return none, so a failed generation can be checked here
    // together with them.
    if (!key || !publicKey || !privateKey) {
        throw identityError();
    }
    auto certificate = SessionCertificate::make(key.get(), *publicKey, now);
    // The code comes from the certificate's SHA-256 fingerprint, so the two belong together: a new
    // certificate needs a new code.
    auto code = Pairing::fromFingerprint(sha256(certificate)).code();
    return rebuild(
        HostIdentity::Saved{identityUuid(), std::move(*privateKey), std::move(certificate), std::move(code)},
        std::move(key));
}

}  // namespace

boost::json::value HostIdentity::Saved::toJson() const {
    return boost::json::object{
        {"id", uuidText(id)},
        {"privateKey", Base64::encode(privateKey)},
        {"certificate", Base64::encode(certificate)},
        {"code", code},
    };
}

HostIdentity::Saved HostIdentity::Saved::fromJson(const boost::json::value& value) {
    const auto& object = json::object(value, "the saved host identity");
    auto id = parseUuid(json::requiredString(object, "id"));
    if (!id) {
        throw JsonError("Expected a UUID for key \"id\".");
    }
    return Saved{*id, base64Field(object, "privateKey"), base64Field(object, "certificate"),
                 json::requiredString(object, "code")};
}

HostIdentity HostIdentity::load(HalvexKeychain& keychain, std::int64_t accountID, const Clock& clock) {
    auto itemKey = key(accountID);
    if (auto stored = keychain.read(itemKey)) {
        // A record that fails to load throws instead of falling through to `create`, which would
        // replace this computer's ID, key and pairing code.
        return fromSaved(Saved::fromJson(*stored));
    }
    auto identity = create(clock());
    // Written before it is returned: if the write throws, the caller does not get an identity that
    // the next load could not find.
    keychain.write(identity.saved.toJson(), itemKey);
    return identity;
}

std::string HostIdentity::key(std::int64_t accountID) {
    // Existing records are found by this exact text; changing it would make `load` create new
    // identities.
    return "mac-sharing-v1-" + std::to_string(accountID);
}

}  // namespace halvex
