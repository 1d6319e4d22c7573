/*
 * Works out which desktop's services to use from the environment, the session bus, the Wayland
 * compositor and the X server. `readDesktopFacts` does the probing, while `chooseDesktop` and
 * `desktopReachable` only judge the facts they are given. The probing itself calls `chooseDesktop`
 * on facts not yet complete, so that choice must not come to depend on `x11Server`.
 */
#include "app/platform/linux/DesktopBackend.h"

#include <xcb/xcb.h>

#include <cstdlib>

#include "app/base/RemoteError.h"
#include "app/platform/linux/SessionBus.h"
#include "app/platform/linux/wlroots/WlrServices.h"

namespace halvex {

namespace {

bool set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

DesktopKind chooseDesktop(const DesktopFacts& facts) {
    // A type other than these two, such as an empty one or "tty", leaves the decision to
    // WAYLAND_DISPLAY.
    bool wayland = facts.sessionType == "wayland" || (facts.sessionType != "x11" && facts.waylandDisplay);
    if (!wayland || !facts.waylandDisplay) {
        return DesktopKind::x11;
    }
    if (facts.mutterRemoteDesktop) {
        return DesktopKind::gnome;
    }
    if (facts.wlrootsCompositor) {
        return DesktopKind::wlroots;
    }
    return facts.desktopPortal ? DesktopKind::portal : DesktopKind::x11;
}

bool desktopReachable(const DesktopFacts& facts) {
    // A session that names no display at all has nothing to wait for: that is told as a missing DISPLAY.
    return chooseDesktop(facts) != DesktopKind::x11 || facts.x11Server ||
           (!facts.x11Display && !facts.waylandDisplay);
}

DesktopFacts readDesktopFacts() {
    DesktopFacts facts;
    const char* type = std::getenv("XDG_SESSION_TYPE");
    facts.sessionType = type ? type : "";
    facts.waylandDisplay = set("WAYLAND_DISPLAY");
    facts.x11Display = set("DISPLAY");
    if (facts.waylandDisplay) {
        GDBusConnection* bus = nullptr;
        try {
            bus = sessionBus();
            facts.mutterRemoteDesktop = busNameOwned(bus, "org.gnome.Mutter.RemoteDesktop") &&
                                        busNameOwned(bus, "org.gnome.Mutter.ScreenCast");
        } catch (const RemoteError&) {
        }
        // The probes follow the order of preference in `chooseDesktop` and stop at the first
        // success, so a later flag that is false may mean "not asked".
        facts.wlrootsCompositor = !facts.mutterRemoteDesktop && wlrootsDesktop();
        facts.desktopPortal = bus && !facts.mutterRemoteDesktop && !facts.wlrootsCompositor &&
                              busNameOwned(bus, "org.freedesktop.portal.Desktop");
        if (bus) {
            g_object_unref(bus);
        }
    }
    // Asked only of the X that would be used: connecting would start an Xwayland that starts on demand.
    if (facts.x11Display && chooseDesktop(facts) == DesktopKind::x11) {
        // xcb_connect returns an object even when it fails, so the error is queried separately and
        // the disconnect is needed either way.
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        facts.x11Server = !xcb_connection_has_error(connection);
        xcb_disconnect(connection);
    }
    return facts;
}

}  // namespace halvex
