/*
 * Connects the desktop interface to the wlroots services by passing each request to its factory,
 * and keeps no state of its own. Only the clipboard has a fallback when its service cannot be
 * made.
 */
#include "app/platform/linux/wlroots/WlrootsDesktop.h"

#include "app/base/Log.h"
#include "app/base/RemoteError.h"
#include "app/platform/linux/wlroots/WlrClipboard.h"
#include "app/platform/linux/wlroots/WlrServices.h"

namespace halvex {

std::shared_ptr<Displays> WlrootsDesktop::displays() {
    return makeWlrDisplays();
}

std::shared_ptr<DisplayModes> WlrootsDesktop::displayModes() {
    return makeWlrDisplayModes();
}

std::shared_ptr<Permissions> WlrootsDesktop::permissions() {
    return makeWlrPermissions();
}

std::unique_ptr<DisplayStream> WlrootsDesktop::displayStream(
    const ShareableDisplay& display, const DisplayStreamConfiguration& configuration) {
    return makeWlrDisplayStream(display, configuration);
}

InputServices WlrootsDesktop::input() {
    return makeWlrInputServices();
}

std::shared_ptr<Clipboard> WlrootsDesktop::clipboard(std::shared_ptr<Clipboard> application) {
    // The compositor's own clipboard: the application's reaches its own windows only.
    try {
        return std::make_shared<WlrClipboard>();
    } catch (const RemoteError& error) {
        // A RemoteError costs only the sharing with other programs: it is logged and the caller
        // gets its own clipboard back. Other exceptions pass through.
        Log::error(LogCategory::display, error.what());
    }
    return application;
}

}  // namespace halvex
