#include "app/platform/linux/secrets/SecretServiceStore.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "app/base/Log.h"
#include "app/platform/SecretStoreStatus.h"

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
constexpr char serviceName[] = "org.freedesktop.secrets";
// A running service answers in milliseconds, one the bus starts for the ping in well under a second.
constexpr int probeTimeoutMs = 2000;

Table attributes(const SecretStore::Attributes& query) {
    Table table(g_hash_table_new(g_str_hash, g_str_equal));
    for (const auto& [name, value] : query) {
        g_hash_table_insert(table.get(), const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
    }
    return table;
}

// The error's text, freeing it.
std::string taken(GError* error) {
    std::string text = error->message;
    g_error_free(error);
    return text;
}

// Logs the service's own explanation (it never holds the secret) and answers the status that stands for it.
int failed(GError* error) {
    Log::error(LogCategory::general, "Secret Service: " + taken(error));
    return SecretStoreStatus::secretServiceFailed;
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
    return {value ? SecretStoreStatus::success : SecretStoreStatus::itemNotFound, std::move(value)};
}

int store(const SecretStore::Attributes& query, ByteView data) {
    Value value(secret_value_new(reinterpret_cast<const char*>(data.data()), static_cast<gssize>(data.size()),
                                 contentType));
    // The service attribute names the item in the user's keyring manager, as the keychain would show it.
    auto label = query.contains("service") ? query.at("service") : std::string("Halvex Remote");
    GError* error = nullptr;
    if (!secret_password_storev_binary_sync(nullptr, attributes(query).get(), SECRET_COLLECTION_DEFAULT,
                                            label.c_str(), value.get(), nullptr, &error)) {
        return error ? failed(error) : SecretStoreStatus::secretServiceFailed;
    }
    return SecretStoreStatus::success;
}

}  // namespace

bool SecretServiceStore::available(std::string* reason) {
    auto unusable = [reason](std::string why) {
        if (reason) {
            *reason = std::move(why);
        }
        return false;
    };
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        return unusable(taken(error));
    }
    // libsecret waits 25 s for each answer, and a service that the bus starts but that cannot come up (no
    // home to put its socket in) never answers: one ping, bounded, tells first whether anything answers.
    GVariant* pong = g_dbus_connection_call_sync(bus, serviceName, "/org/freedesktop/secrets",
                                                 "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, probeTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (!pong) {
        bool late = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
        auto why = taken(error);
        return unusable(late ? std::string(serviceName) + " não respondeu em " +
                                   std::to_string(probeTimeoutMs / 1000) + " s"
                             : why);
    }
    g_variant_unref(pong);
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) {
        return unusable(taken(error));
    }
    // Storing into a missing or locked default collection waits for a prompt that an unattended
    // session never answers, so such a service does not count.
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &error);
    g_object_unref(service);
    if (!collection) {
        return unusable(error ? taken(error) : std::string("sem coleção padrão"));
    }
    bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    return locked ? unusable("a coleção padrão está bloqueada") : true;
}

int SecretServiceStore::update(const Attributes& query, ByteView data) {
    auto found = lookup(query);
    return found.status == SecretStoreStatus::success ? store(query, data) : found.status;
}

int SecretServiceStore::add(const Attributes& query, ByteView data) {
    auto found = lookup(query);
    if (found.status == SecretStoreStatus::success) {
        return SecretStoreStatus::duplicateItem;
    }
    return found.status == SecretStoreStatus::itemNotFound ? store(query, data) : found.status;
}

SecretStore::Lookup SecretServiceStore::copy(const Attributes& query) {
    auto found = lookup(query);
    if (!found.value) {
        return {found.status, std::nullopt};
    }
    gsize length = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(found.value.get(), &length));
    return {SecretStoreStatus::success, Bytes(bytes, bytes + length)};
}

int SecretServiceStore::remove(const Attributes& query) {
    GError* error = nullptr;
    if (secret_password_clearv_sync(nullptr, attributes(query).get(), nullptr, &error)) {
        return SecretStoreStatus::success;
    }
    return error ? failed(error) : SecretStoreStatus::itemNotFound;
}

}  // namespace halvex
