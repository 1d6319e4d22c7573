/*
 * Turns a session's facts into the desktop object that serves it and logs which kind was taken.
 * `chooseDesktop` makes the choice and the code here builds the matching object, with X11 as the
 * result of its own case and of a desktop that can't be reached. The portal desktop also gets a
 * token store whose two callbacks read and write one keychain item, and which shares ownership of
 * the keychain.
 */
#include "app/main/MachineDesktop.h"

#include "app/base/Log.h"
#include "app/platform/linux/gnome/GnomeDesktop.h"
#include "app/platform/linux/portal/PortalDesktop.h"
#include "app/platform/linux/portal/PortalRemoteDesktop.h"
#include "app/platform/linux/wlroots/WlrootsDesktop.h"
#include "app/platform/linux/x11/X11Desktop.h"

namespace halvex {

std::shared_ptr<Desktop> findDesktop(const DesktopFacts& facts, std::shared_ptr<HalvexKeychain> keychain) {
    switch (chooseDesktop(facts)) {
        case DesktopKind::gnome:
            Log::info(LogCategory::display, "Área de trabalho: GNOME em Wayland.");
            return std::make_shared<GnomeDesktop>();
        case DesktopKind::wlroots:
            Log::info(LogCategory::display, "Área de trabalho: compositor wlroots em Wayland.");
            return std::make_shared<WlrootsDesktop>();
        case DesktopKind::portal:
            Log::info(
                LogCategory::display,
                "Área de trabalho: Wayland pelos portais; ela pede uma aprovação única no primeiro uso.");
            return std::make_shared<PortalDesktop>(portalTokensIn(std::move(keychain)),
                                                   std::make_shared<X11Desktop>());
        case DesktopKind::x11:
            break;
    }
    // The X11 case alone breaks to here. Neither error below stops the function, so the caller
    // still gets an object to work with.
    if (!desktopReachable(facts)) {
        Log::error(LogCategory::display,
                   "Nenhuma área de trabalho acessível: à espera do compositor ou do servidor X.");
    } else if (facts.waylandDisplay && facts.sessionType != "x11") {
        Log::error(LogCategory::display,
                   "Esta área de trabalho Wayland não é suportada: só janelas X aparecem e recebem entrada.");
    }
    return std::make_shared<X11Desktop>();
}

PortalTokenStore portalTokensIn(std::shared_ptr<HalvexKeychain> keychain) {
    return PortalTokenStore{
        [keychain]() -> std::optional<std::string> {
            auto token = keychain->read(PortalRemoteDesktop::restoreTokenKey);
            // An item of another JSON type counts as no token, just like a missing one.
            return token && token->is_string() ? std::optional(std::string(token->as_string()))
                                               : std::nullopt;
        },
        [keychain](const std::string& token) {
            keychain->write(boost::json::value(token), PortalRemoteDesktop::restoreTokenKey);
        }};
}

}  // namespace halvex
