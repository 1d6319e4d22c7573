#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "app/platform/linux/gnome/MutterRemoteDesktop.h"

namespace halvex {

// The remote-desktop session that the capture, the input and the clipboard of one host session share:
// made when the first of them asks, ended when the last lets go. Safe from any thread.
class MutterSessions {
  public:
    // The live session of `displayID`, or a new one for it; throws RemoteError when it cannot be made or
    // the display is not one of the compositor's monitors.
    std::shared_ptr<MutterRemoteDesktop> forDisplay(std::uint32_t displayID);
    // The live session, or a new one for the primary monitor.
    std::shared_ptr<MutterRemoteDesktop> current();
    // The live session, or null.
    std::shared_ptr<MutterRemoteDesktop> live();

  private:
    std::shared_ptr<MutterRemoteDesktop> open(std::uint32_t displayID);

    std::mutex lock_;
    std::weak_ptr<MutterRemoteDesktop> running_;
};

}  // namespace halvex
