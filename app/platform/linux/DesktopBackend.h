#pragma once

#include <string>

namespace halvex {

// The kinds of desktop whose services this host has.
enum class DesktopKind { x11, gnome, wlroots, portal };

// What the session tells about its desktop.
struct DesktopFacts {
    // XDG_SESSION_TYPE, empty when unset.
    std::string sessionType;
    bool waylandDisplay = false;
    bool x11Display = false;
    // GNOME's remote-desktop and screen-cast services answer on the session bus.
    bool mutterRemoteDesktop = false;
    // The compositor of WAYLAND_DISPLAY offers wlroots' screen copies and virtual input devices.
    bool wlrootsCompositor = false;
    // The desktop's portals answer on the session bus.
    bool desktopPortal = false;
    // An X server answers on DISPLAY; only looked at where X is the desktop chosen.
    bool x11Server = false;

    bool operator==(const DesktopFacts&) const = default;
};

// The desktop whose services to use: GNOME's own interfaces on a GNOME Wayland session, wlroots' protocols
// on a Wayland session whose compositor offers them, the desktop's remote-desktop portal on another Wayland
// session that has one, else X (on another Wayland desktop that means its X server for X clients, which
// shows only X windows).
DesktopKind chooseDesktop(const DesktopFacts& facts);

// Whether the desktop that the session names is there: a compositor's services, or the X server of
// DISPLAY; false while the compositor of WAYLAND_DISPLAY or the X server does not answer (yet).
bool desktopReachable(const DesktopFacts& facts);

// The facts of this process's session: its environment and the names on its session bus.
DesktopFacts readDesktopFacts();

}  // namespace halvex
