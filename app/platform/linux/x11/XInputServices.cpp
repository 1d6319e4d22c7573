/*
 * Builds the three input services around one shared connection, which closes when the last of them
 * is gone. Sharing it keeps their requests in a single ordered stream; if the connection cannot be
 * made, its exception passes through and no service is created.
 */
#include <memory>

#include "app/platform/InputServices.h"
#include "app/platform/linux/x11/X11Services.h"
#include "app/platform/linux/x11/XInputConnection.h"
#include "app/platform/linux/x11/XcbFrontmostApplication.h"
#include "app/platform/linux/x11/XkbKeyboardLayoutSource.h"
#include "app/platform/linux/x11/XtestVirtualInput.h"

namespace halvex {

InputServices makeXInputServices() {
    auto connection = std::make_shared<XInputConnection>();
    return InputServices{std::make_shared<XtestVirtualInput>(connection),
                         std::make_shared<XkbKeyboardLayoutSource>(connection),
                         std::make_shared<XcbFrontmostApplication>(connection)};
}

}  // namespace halvex
