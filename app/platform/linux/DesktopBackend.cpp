#include "app/platform/linux/DesktopBackend.h"

#include <cstdlib>

#include "app/base/Log.h"
#include "app/base/RemoteError.h"
#include "app/platform/DesktopPasteboard.h"
#include "app/platform/linux/gnome/MutterBus.h"
#include "app/platform/linux/gnome/MutterDisplayModes.h"
#include "app/platform/linux/gnome/MutterDisplays.h"
#include "app/platform/linux/gnome/MutterEventPoster.h"
#include "app/platform/linux/gnome/MutterPasteboard.h"
#include "app/platform/linux/gnome/MutterPermissions.h"
#include "app/platform/linux/gnome/MutterSessions.h"
#include "app/platform/linux/portal/PortalPermissions.h"
#include "app/platform/linux/portal/PortalSessions.h"
#include "app/platform/linux/wayland/PipeWireDisplayStream.h"
#include "app/platform/linux/wayland/WaylandKeyboardLayoutSource.h"
#include "app/platform/linux/wlroots/WlrPasteboard.h"
#include "app/platform/linux/wlroots/WlrServices.h"
#include "app/platform/linux/x11/X11Services.h"

namespace halvex {

namespace {

bool set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// GNOME tells no application which window has the focus.
class NoFrontmostApplication final : public FrontmostApplication {
  public:
    std::optional<std::string> bundleIdentifier() override { return std::nullopt; }
};

}  // namespace

DesktopKind chooseDesktop(const DesktopFacts& facts) {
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

DesktopFacts readDesktopFacts() {
    DesktopFacts facts;
    const char* type = std::getenv("XDG_SESSION_TYPE");
    facts.sessionType = type ? type : "";
    facts.waylandDisplay = set("WAYLAND_DISPLAY");
    facts.x11Display = set("DISPLAY");
    if (facts.waylandDisplay) {
        GDBusConnection* bus = nullptr;
        try {
            bus = mutterBus();
            facts.mutterRemoteDesktop = mutterNameOwned(bus, "org.gnome.Mutter.RemoteDesktop") &&
                                        mutterNameOwned(bus, "org.gnome.Mutter.ScreenCast");
        } catch (const RemoteError&) {
        }
        facts.wlrootsCompositor = !facts.mutterRemoteDesktop && wlrootsDesktop();
        facts.desktopPortal = bus && !facts.mutterRemoteDesktop && !facts.wlrootsCompositor &&
                              mutterNameOwned(bus, "org.freedesktop.portal.Desktop");
        if (bus) {
            g_object_unref(bus);
        }
    }
    return facts;
}

DesktopKind currentDesktop() {
    static const DesktopKind kind = [] {
        auto facts = readDesktopFacts();
        auto chosen = chooseDesktop(facts);
        if (chosen == DesktopKind::gnome) {
            Log::info(LogCategory::display, "Área de trabalho: GNOME em Wayland.");
        } else if (chosen == DesktopKind::wlroots) {
            Log::info(LogCategory::display, "Área de trabalho: compositor wlroots em Wayland.");
        } else if (chosen == DesktopKind::portal) {
            Log::info(
                LogCategory::display,
                "Área de trabalho: Wayland pelos portais; ela pede uma aprovação única no primeiro uso.");
        } else if (facts.waylandDisplay && facts.sessionType != "x11") {
            Log::error(
                LogCategory::display,
                "Esta área de trabalho Wayland não é suportada: só janelas X aparecem e recebem entrada.");
        }
        return chosen;
    }();
    return kind;
}

std::shared_ptr<Displays> Displays::make() {
    if (currentDesktop() == DesktopKind::wlroots) {
        return makeWlrDisplays();
    }
    if (currentDesktop() == DesktopKind::gnome) {
        return std::make_shared<MutterDisplays>();
    }
    return makeRandrDisplays();
}

std::shared_ptr<DisplayModes> DisplayModes::make() {
    if (currentDesktop() == DesktopKind::wlroots) {
        return makeWlrDisplayModes();
    }
    if (currentDesktop() == DesktopKind::gnome) {
        return std::make_shared<MutterDisplayModes>();
    }
    return makeRandrDisplayModes();
}

std::shared_ptr<Permissions> Permissions::make() {
    if (currentDesktop() == DesktopKind::portal) {
        return std::make_shared<PortalPermissions>();
    }
    if (currentDesktop() == DesktopKind::wlroots) {
        return makeWlrPermissions();
    }
    if (currentDesktop() == DesktopKind::gnome) {
        return std::make_shared<MutterPermissions>();
    }
    return makeXServerPermissions();
}

std::unique_ptr<DisplayStream> makeDisplayStream(const ShareableDisplay& display,
                                                 const DisplayStreamConfiguration& configuration) {
    if (currentDesktop() == DesktopKind::wlroots) {
        return makeWlrDisplayStream(display, configuration);
    }
    if (currentDesktop() == DesktopKind::portal) {
        // The portal casts the screen it was allowed: one monitor, whichever the display.
        auto session = PortalSessions::current();
        return std::make_unique<PipeWireDisplayStream>(
            [session] {
                return PipeWireSource{session->node(), session->remote(), session};
            },
            configuration);
    }
    if (currentDesktop() != DesktopKind::gnome) {
        return makeXcbDisplayStream(display, configuration);
    }
    // The session is made now, not when the stream starts: input that the viewer sends as soon as it
    // learns the display's size must find the session's devices ready.
    auto session = MutterSessions::forDisplay(display.displayID);
    return std::make_unique<PipeWireDisplayStream>(
        [session] {
            return PipeWireSource{session->node(), -1, session};
        },
        configuration);
}

InputServices makeInputServices() {
    if (currentDesktop() == DesktopKind::wlroots) {
        return makeWlrInputServices();
    }
    if (currentDesktop() == DesktopKind::portal) {
        auto keymap = std::make_shared<WaylandKeymap>();
        return InputServices{std::make_shared<MutterEventPoster>(PortalSessions::current(), keymap),
                             std::make_shared<WaylandKeyboardLayoutSource>(keymap),
                             std::make_shared<NoFrontmostApplication>()};
    }
    if (currentDesktop() != DesktopKind::gnome) {
        return makeXInputServices();
    }
    // The session first: on a seat without devices the keyboard, and so its keymap, comes with it.
    auto session = MutterSessions::current();
    auto keymap = std::make_shared<WaylandKeymap>();
    return InputServices{std::make_shared<MutterEventPoster>(std::move(session), keymap),
                         std::make_shared<WaylandKeyboardLayoutSource>(keymap),
                         std::make_shared<NoFrontmostApplication>()};
}

std::shared_ptr<Pasteboard> desktopPasteboard(std::shared_ptr<Pasteboard> application) {
    if (currentDesktop() == DesktopKind::gnome) {
        return std::make_shared<MutterPasteboard>(std::move(application));
    }
    if (currentDesktop() == DesktopKind::wlroots) {
        // The compositor's own clipboard: the application's reaches its own windows only.
        try {
            return std::make_shared<WlrPasteboard>();
        } catch (const RemoteError& error) {
            Log::error(LogCategory::display, error.what());
        }
    }
    return application;
}

}  // namespace halvex
