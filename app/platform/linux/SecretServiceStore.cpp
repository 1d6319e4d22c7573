#include "app/platform/linux/SecretServiceStore.h"

#include <libsecret/secret.h>

#include <memory>

#include "app/base/Log.h"
#include "app/platform/KeychainStatus.h"

namespace halvex {

namespace {

struct TableFree {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueFree {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Table = std::unique_ptr<GHashTable, TableFree>;
using Value = std::unique_ptr<SecretValue, ValueFree>;

constexpr char contentType[] = "application/json";

Table attributes(const SecretStore::Attributes& query) {
    Table table(g_hash_table_new(g_str_hash, g_str_equal));
    for (const auto& [name, value] : query) {
        g_hash_table_insert(table.get(), const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
    }
    return table;
}

// Logs the service's own explanation (it never holds the secret) and answers the status that stands for it.
int failed(GError* error) {
    Log::error(LogCategory::general, std::string("Secret Service: ") + error->message);
    g_error_free(error);
    return KeychainStatus::secretServiceFailed;
}

struct Found {
    int status;
    Value value;
};

Found lookup(const SecretStore::Attributes& query) {
    GError* error = nullptr;
    Value value(secret_password_lookupv_binary_sync(nullptr, attributes(query).get(), nullptr, &error));
    if (error) {
        return {failed(error), nullptr};
    }
    return {value ? KeychainStatus::success : KeychainStatus::itemNotFound, std::move(value)};
}

int store(const SecretStore::Attributes& query, ByteView data) {
    Value value(secret_value_new(reinterpret_cast<const char*>(data.data()), static_cast<gssize>(data.size()),
                                 contentType));
    // The service attribute names the item in the user's keyring manager, as the keychain would show it.
    auto label = query.contains("service") ? query.at("service") : std::string("Halvex Remote");
    GError* error = nullptr;
    if (!secret_password_storev_binary_sync(nullptr, attributes(query).get(), SECRET_COLLECTION_DEFAULT,
                                            label.c_str(), value.get(), nullptr, &error)) {
        return error ? failed(error) : KeychainStatus::secretServiceFailed;
    }
    return KeychainStatus::success;
}

}  // namespace

bool SecretServiceStore::available() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) {
        g_clear_error(&error);
        return false;
    }
    // Storing into a missing or locked default collection waits for a prompt that an unattended
    // session never answers, so such a service does not count.
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &error);
    g_clear_error(&error);
    bool usable = collection && !secret_collection_get_locked(collection);
    if (collection) {
        g_object_unref(collection);
    }
    g_object_unref(service);
    return usable;
}

int SecretServiceStore::update(const Attributes& query, ByteView data) {
    auto found = lookup(query);
    return found.status == KeychainStatus::success ? store(query, data) : found.status;
}

int SecretServiceStore::add(const Attributes& query, ByteView data) {
    auto found = lookup(query);
    if (found.status == KeychainStatus::success) {
        return KeychainStatus::duplicateItem;
    }
    return found.status == KeychainStatus::itemNotFound ? store(query, data) : found.status;
}

SecretStore::Lookup SecretServiceStore::copy(const Attributes& query) {
    auto found = lookup(query);
    if (!found.value) {
        return {found.status, std::nullopt};
    }
    gsize length = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(found.value.get(), &length));
    return {KeychainStatus::success, Bytes(bytes, bytes + length)};
}

int SecretServiceStore::remove(const Attributes& query) {
    GError* error = nullptr;
    if (secret_password_clearv_sync(nullptr, attributes(query).get(), nullptr, &error)) {
        return KeychainStatus::success;
    }
    return error ? failed(error) : KeychainStatus::itemNotFound;
}

}  // namespace halvex
