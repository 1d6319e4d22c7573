#pragma once

#include <memory>

#include "app/platform/Clipboard.h"
#include "app/platform/DisplayModes.h"
#include "app/platform/DisplayStream.h"
#include "app/platform/Displays.h"
#include "app/platform/InputServices.h"
#include "app/platform/Permissions.h"

namespace halvex {

// One kind of desktop (an X server, GNOME's compositor, a wlroots compositor, the desktop's portals) and
// what a session needs of it. Each call makes a new service; they throw RemoteError with the user's text
// when the desktop cannot give it.
class Desktop {
  public:
    virtual ~Desktop() = default;

    virtual std::shared_ptr<Displays> displays() = 0;
    virtual std::shared_ptr<DisplayModes> displayModes() = 0;
    virtual std::shared_ptr<Permissions> permissions() = 0;
    virtual std::unique_ptr<DisplayStream> displayStream(const ShareableDisplay& display,
                                                         const DisplayStreamConfiguration& configuration) = 0;
    // The input of a session, on the display whose stream was made last.
    virtual InputServices input() = 0;
    // The desktop's clipboard; `application`'s own where the desktop shares it with applications.
    virtual std::shared_ptr<Clipboard> clipboard(std::shared_ptr<Clipboard> application) = 0;
};

}  // namespace halvex
