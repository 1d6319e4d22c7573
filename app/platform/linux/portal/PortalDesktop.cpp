/*
 * Puts a desktop's services together from two sources: displays and modes come from the X server's
 * desktop, while permissions, picture and input go through the portal. Those three share
 * `sessions_`, so an input made while a stream still holds the session joins it instead of opening
 * another.
 */
#include "app/platform/linux/portal/PortalDesktop.h"

#include "app/platform/linux/portal/PortalPermissions.h"
#include "app/platform/linux/wayland/NoFrontmostApplication.h"
#include "app/platform/linux/wayland/PipeWireDisplayStream.h"
#include "app/platform/linux/wayland/RemoteDesktopVirtualInput.h"
#include "app/platform/linux/wayland/WaylandKeyboardLayoutSource.h"

namespace halvex {

std::shared_ptr<Displays> PortalDesktop::displays() {
    return xwayland_->displays();
}

std::shared_ptr<DisplayModes> PortalDesktop::displayModes() {
    return xwayland_->displayModes();
}

std::shared_ptr<Permissions> PortalDesktop::permissions() {
    return std::make_shared<PortalPermissions>(sessions_);
}

std::unique_ptr<DisplayStream> PortalDesktop::displayStream(const ShareableDisplay&,
                                                            const DisplayStreamConfiguration& configuration) {
    // The portal casts the screen it was allowed: one monitor, whichever the display.
    auto session = sessions_->current();
    // The lambda holds the session, so the portal session stays open at least as long as the
    // lambda does. Each call takes a fresh descriptor from remote().
    return std::make_unique<PipeWireDisplayStream>(
        [session] {
            return PipeWireSource{session->node(), session->remote(), session};
        },
        configuration);
}

InputServices PortalDesktop::input() {
    auto keymap = std::make_shared<WaylandKeymap>();
    return InputServices{std::make_shared<RemoteDesktopVirtualInput>(sessions_->current(), keymap),
                         std::make_shared<WaylandKeyboardLayoutSource>(keymap),
                         std::make_shared<NoFrontmostApplication>()};
}

}  // namespace halvex
