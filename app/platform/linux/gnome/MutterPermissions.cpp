/*
 * Answers permission questions by probing the session bus: screen capture needs two bus names to
 * be owned, and input needs virtual device types to be supported. Each probe returns an empty
 * string or a text naming what is missing, and report turns that into yes or no while keeping the
 * last text to avoid repeated log entries.
 */
#include "app/platform/linux/gnome/MutterPermissions.h"

#include "app/base/Log.h"
#include "app/base/RemoteError.h"
#include "app/platform/linux/SessionBus.h"

namespace halvex {

namespace {

constexpr const char* remoteDesktop = "org.gnome.Mutter.RemoteDesktop";
// Two bits that must both be set: 3 or 7 passes, while 1 or 2 alone does not.
constexpr std::uint32_t keyboardAndPointer = 3;

}  // namespace

std::string MutterPermissions::missingForScreen() {
    try {
        auto* bus = sessionBus();
        std::string missing;
        for (const char* name : {remoteDesktop, "org.gnome.Mutter.ScreenCast"}) {
            if (!busNameOwned(bus, name)) {
                missing += std::string(missing.empty() ? "" : ", ") + name;
            }
        }
        g_object_unref(bus);
        return missing.empty() ? "" : "o GNOME não oferece " + missing + " no barramento da sessão";
    } catch (const RemoteError& error) {
        return error.what();
    }
}

std::string MutterPermissions::missingForInput() {
    try {
        auto* bus = sessionBus();
        std::uint32_t types = 0;
        // The inner try lets a failed property read still reach the unref; `types` then stays 0
        // and the devices are reported as missing.
        try {
            auto reply = busCall(bus, remoteDesktop, "/org/gnome/Mutter/RemoteDesktop",
                                 "org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", remoteDesktop, "SupportedDeviceTypes"));
            GVariant* value = nullptr;
            g_variant_get(reply.get(), "(v)", &value);
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
                types = g_variant_get_uint32(value);
            }
            g_variant_unref(value);
        } catch (const RemoteError&) {
        }
        g_object_unref(bus);
        return (types & keyboardAndPointer) == keyboardAndPointer
                   ? ""
                   : "o GNOME não oferece teclado e mouse virtuais (org.gnome.Mutter.RemoteDesktop)";
    } catch (const RemoteError& error) {
        return error.what();
    }
}

// The probe has finished before this runs, so the lock is not held during bus calls. An empty text
// is stored too, so a problem that comes back after a recovery is logged again.
bool MutterPermissions::report(std::string& reported, std::string missing) {
    std::lock_guard guard(lock_);
    if (!missing.empty() && missing != reported) {
        Log::error(LogCategory::permissions, "Sessão de acesso remoto indisponível: " + missing + ".");
    }
    reported = std::move(missing);
    return reported.empty();
}

bool MutterPermissions::screenCaptureAllowed() {
    return report(reportedScreen_, missingForScreen());
}

bool MutterPermissions::postEventsAllowed() {
    return report(reportedInput_, missingForInput());
}

}  // namespace halvex
