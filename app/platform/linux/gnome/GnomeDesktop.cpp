#include "app/platform/linux/gnome/GnomeDesktop.h"

#include "app/platform/linux/gnome/MutterClipboard.h"
#include "app/platform/linux/gnome/MutterDisplayModes.h"
#include "app/platform/linux/gnome/MutterDisplays.h"
#include "app/platform/linux/gnome/MutterPermissions.h"
#include "app/platform/linux/wayland/NoFrontmostApplication.h"
#include "app/platform/linux/wayland/PipeWireDisplayStream.h"
#include "app/platform/linux/wayland/RemoteDesktopVirtualInput.h"
#include "app/platform/linux/wayland/WaylandKeyboardLayoutSource.h"

namespace halvex {

std::shared_ptr<Displays> GnomeDesktop::displays() {
    return std::make_shared<MutterDisplays>();
}

std::shared_ptr<DisplayModes> GnomeDesktop::displayModes() {
    return std::make_shared<MutterDisplayModes>();
}

std::shared_ptr<Permissions> GnomeDesktop::permissions() {
    return std::make_shared<MutterPermissions>();
}

std::unique_ptr<DisplayStream> GnomeDesktop::displayStream(const ShareableDisplay& display,
                                                           const DisplayStreamConfiguration& configuration) {
    // The session is made now, not when the stream starts: input that the viewer sends as soon as it
    // learns the display's size must find the session's devices ready.
    auto session = sessions_->forDisplay(display.displayID);
    return std::make_unique<PipeWireDisplayStream>(
        [session] {
            return PipeWireSource{session->node(), -1, session};
        },
        configuration);
}

InputServices GnomeDesktop::input() {
    // The session first: on a seat without devices the keyboard, and so its keymap, comes with it.
    auto session = sessions_->current();
    auto keymap = std::make_shared<WaylandKeymap>();
    return InputServices{std::make_shared<RemoteDesktopVirtualInput>(std::move(session), keymap),
                         std::make_shared<WaylandKeyboardLayoutSource>(keymap),
                         std::make_shared<NoFrontmostApplication>()};
}

std::shared_ptr<Clipboard> GnomeDesktop::clipboard(std::shared_ptr<Clipboard> application) {
    return std::make_shared<MutterClipboard>(sessions_, std::move(application));
}

}  // namespace halvex
