#include <memory>

#include "app/platform/InputServices.h"
#include "app/platform/linux/X11Services.h"
#include "app/platform/linux/XInputConnection.h"
#include "app/platform/linux/XcbFrontmostApplication.h"
#include "app/platform/linux/XkbKeyboardLayoutSource.h"
#include "app/platform/linux/XtestEventPoster.h"

namespace halvex {

InputServices makeXInputServices() {
    auto connection = std::make_shared<XInputConnection>();
    return InputServices{std::make_shared<XtestEventPoster>(connection),
                         std::make_shared<XkbKeyboardLayoutSource>(connection),
                         std::make_shared<XcbFrontmostApplication>(connection)};
}

}  // namespace halvex
