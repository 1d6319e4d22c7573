/*
 * Keeps JSON values as items of the system's secret store, one per key under a common service
 * name. Values are serialized on write and parsed on read, and store status codes become either a
 * normal result or a RemoteError.
 */
#include "app/account/HalvexKeychain.h"

#include "app/base/Json.h"
#include "app/base/RemoteError.h"
#include "app/platform/SecretStoreStatus.h"

namespace halvex {

namespace {

RemoteError keychainError(int status) {
    return RemoteError::unavailable("Não foi possível acessar as Chaves do sistema (" +
                                    std::to_string(status) + ").");
}

}  // namespace

// An identifier passed as nullopt selects the fallback service; leaving the argument out selects
// the application's own.
HalvexKeychain::HalvexKeychain(std::shared_ptr<SecretStore> store, std::optional<std::string> identifier)
    : store_(std::move(store)), service_(identifier.value_or(std::string(fallbackService))) {}

void HalvexKeychain::write(const boost::json::value& value, std::string_view key) {
    auto text = json::serialize(value);
    auto data = asBytes(text);
    auto base = query(key);
    int status = store_->update(base, data);
    // Updating comes first because replacing is tried before creating; only a missing item leads
    // to add.
    if (status == SecretStoreStatus::itemNotFound) {
        status = store_->add(base, data);
        // Another writer created the item since the update: replace its data once more.
        if (status == SecretStoreStatus::duplicateItem) {
            status = store_->update(base, data);
        }
    }
    // Judges the last call made, so a missing item that was then added counts as success.
    if (status != SecretStoreStatus::success) {
        throw keychainError(status);
    }
}

std::optional<boost::json::value> HalvexKeychain::read(std::string_view key) {
    auto found = store_->copy(query(key));
    if (found.status == SecretStoreStatus::itemNotFound) {
        return std::nullopt;
    }
    // Success without data is treated as a failure too, so the parse below has bytes to work on.
    if (found.status != SecretStoreStatus::success || !found.data) {
        throw keychainError(found.status);
    }
    return json::parse(asText(*found.data));
}

void HalvexKeychain::remove(std::string_view key) {
    int status = store_->remove(query(key));
    if (status != SecretStoreStatus::success && status != SecretStoreStatus::itemNotFound) {
        throw keychainError(status);
    }
}

// Service and account together identify an item. write, read and remove all build them here, so
// they address the same one.
SecretStore::Attributes HalvexKeychain::query(std::string_view key) const {
    return {{"service", service_}, {"account", std::string(key)}};
}

}  // namespace halvex
