#include "app/platform/linux/SessionBus.h"

#include "app/base/Log.h"

namespace halvex {

BusReply::~BusReply() {
    if (value_) {
        g_variant_unref(value_);
    }
}

std::string BusReply::path() const {
    const char* path = nullptr;
    g_variant_get(value_, "(&o)", &path);
    return path;
}

std::string BusReply::boxedString() const {
    GVariant* boxed = nullptr;
    g_variant_get(value_, "(v)", &boxed);
    std::string text =
        g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING) ? g_variant_get_string(boxed, nullptr) : "";
    g_variant_unref(boxed);
    return text;
}

RemoteError desktopCallFailure(const char* service, const char* method, const GError* error) {
    Log::error(LogCategory::display, std::string(service) + " recusou " + method + ": " +
                                         (error ? error->message : "sem resposta"));
    bool gone = !error || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
                g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED) ||
                g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    return RemoteError::unavailable(gone ? "A área de trabalho não está acessível."
                                         : "A área de trabalho recusou o controle remoto.");
}

GDBusConnection* sessionBus() {
    GError* error = nullptr;
    auto* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        Log::error(LogCategory::display,
                   std::string("Sem acesso ao barramento da sessão: ") + (error ? error->message : ""));
        g_clear_error(&error);
        throw RemoteError::unavailable("A área de trabalho não está acessível.");
    }
    return bus;
}

BusReply busCall(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                 const char* method, GVariant* parameters) {
    GError* error = nullptr;
    auto* reply =
        g_dbus_connection_call_sync(bus, name, path, interface, method, parameters, nullptr,
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, busCallTimeoutMs, nullptr, &error);
    if (!reply) {
        auto failure = desktopCallFailure("O GNOME", method, error);
        g_clear_error(&error);
        throw failure;
    }
    return BusReply(reply);
}

bool busNameOwned(GDBusConnection* bus, const char* name) {
    auto* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner",
                                              g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                              G_DBUS_CALL_FLAGS_NONE, busCallTimeoutMs, nullptr, nullptr);
    if (!reply) {
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

}  // namespace halvex
