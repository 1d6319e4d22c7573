/*
 * Wraps blocking GDBus calls on the session bus so that replies are freed by scope. A caller takes
 * a connection from mutterBus, passes it to mutterCall and reads the answer through MutterReply.
 * Those two functions turn failures into RemoteError, whereas mutterNameOwned reports them as
 * false.
 */
#include "app/platform/linux/gnome/MutterBus.h"

#include "app/base/RemoteError.h"

namespace halvex {

MutterReply::~MutterReply() {
    if (value_) {
        g_variant_unref(value_);
    }
}

std::string MutterReply::path() const {
    // The & in the format borrows the string from the reply, so it is not freed here; the returned
    // std::string is a copy.
    const char* path = nullptr;
    g_variant_get(value_, "(&o)", &path);
    return path;
}

std::string MutterReply::boxedString() const {
    GVariant* boxed = nullptr;
    // "v" hands out a new reference, released below once the text is copied. A variant of another
    // type gives an empty string.
    g_variant_get(value_, "(v)", &boxed);
    std::string text =
        g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING) ? g_variant_get_string(boxed, nullptr) : "";
    g_variant_unref(boxed);
    return text;
}

GDBusConnection* mutterBus() {
    GError* error = nullptr;
    auto* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        // Copied first, because g_clear_error frees the message.
        std::string reason = error ? error->message : "";
        g_clear_error(&error);
        throw RemoteError::unavailable("Sem acesso ao barramento da sessão: " + reason);
    }
    return bus;
}

MutterReply mutterCall(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                       const char* method, GVariant* parameters) {
    GError* error = nullptr;
    // NO_AUTO_START keeps the call from launching a service that is not running. A floating
    // `parameters` is consumed by the call.
    auto* reply =
        g_dbus_connection_call_sync(bus, name, path, interface, method, parameters, nullptr,
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, mutterCallTimeoutMs, nullptr, &error);
    if (!reply) {
        std::string reason = error ? error->message : "";
        g_clear_error(&error);
        throw RemoteError::unavailable(std::string("O GNOME recusou ") + method + ": " + reason);
    }
    return MutterReply(reply);
}

bool mutterNameOwned(GDBusConnection* bus, const char* name) {
    auto* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner",
                                              g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                              G_DBUS_CALL_FLAGS_NONE, mutterCallTimeoutMs, nullptr, nullptr);
    if (!reply) {
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

}  // namespace halvex
