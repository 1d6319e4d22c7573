#pragma once

#include <cstdint>
#include <memory>

#include "app/platform/linux/gnome/MutterRemoteDesktop.h"

namespace halvex {

// The remote-desktop session that the capture and the input of one host session share: made when the
// first of them asks, ended when the last lets go. Safe from any thread.
class MutterSessions {
  public:
    // The live session of `displayID`, or a new one for it; throws RemoteError when it cannot be made or
    // the display is not one of the compositor's monitors.
    static std::shared_ptr<MutterRemoteDesktop> forDisplay(std::uint32_t displayID);
    // The live session, or a new one for the primary monitor.
    static std::shared_ptr<MutterRemoteDesktop> current();
    // The live session, or null.
    static std::shared_ptr<MutterRemoteDesktop> live();
};

}  // namespace halvex
