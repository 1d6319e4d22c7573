/*
 * Passes each request for a desktop service on to the factory function that builds it for X.
 * Nothing is cached here, so a second call runs the factory again, and an exception from a factory
 * reaches the caller.
 */
#include "app/platform/linux/x11/X11Desktop.h"

#include "app/platform/linux/x11/X11Services.h"

namespace halvex {

std::shared_ptr<Displays> X11Desktop::displays() {
    return makeRandrDisplays();
}

std::shared_ptr<DisplayModes> X11Desktop::displayModes() {
    return makeRandrDisplayModes();
}

std::shared_ptr<Permissions> X11Desktop::permissions() {
    return makeXServerPermissions();
}

std::unique_ptr<DisplayStream> X11Desktop::displayStream(const ShareableDisplay& display,
                                                         const DisplayStreamConfiguration& configuration) {
    return makeXcbDisplayStream(display, configuration);
}

InputServices X11Desktop::input() {
    return makeXInputServices();
}

}  // namespace halvex
