#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/Executors.h"
#include "app/base/Observable.h"
#include "app/files/FileExchange.h"
#include "app/host/HostTimings.h"
#include "app/host/SessionCapture.h"
#include "app/host/SessionIdentity.h"
#include "app/host/SessionInput.h"
#include "app/media/VideoRate.h"
#include "app/microphone/HostMicrophone.h"
#include "app/platform/Clipboard.h"
#include "app/platform/DisplayModes.h"
#include "app/platform/DisplayWake.h"
#include "app/platform/Displays.h"
#include "app/platform/Permissions.h"
#include "app/platform/PowerAssertions.h"
#include "app/platform/Settings.h"
#include "app/platform/Workspace.h"
#include "app/session/Wire.h"

namespace halvex {

// What the host is built with: its executors, the platform services it calls on and its durations.
struct HostEnvironment {
    Executors executors;
    std::shared_ptr<Displays> displays;
    std::shared_ptr<DisplayModes> displayModes;
    std::shared_ptr<DisplayWake> displayWake;
    // The capture of `display` for the session of `wire`; `onFailure` runs on the capture's own thread
    // when its stream stops by itself; `rate` is the session's, handed from each capture to the next.
    // Throws with the user's text.
    std::function<std::shared_ptr<SessionCapture>(const ShareableDisplay& display, std::weak_ptr<Wire> wire,
                                                  std::function<void(std::exception_ptr)> onFailure,
                                                  std::shared_ptr<VideoRate> rate)>
        makeCapture;
    // The input injector for the display at `bounds`. Throws with the user's text.
    std::function<std::unique_ptr<SessionInput>(Rect bounds)> makeInput;
    std::shared_ptr<Permissions> permissions;
    // Whether the desktop that the services above speak for is there; they follow it when it changes.
    std::shared_ptr<Observable<bool>> desktopReachable = std::make_shared<Observable<bool>>(true);
    std::shared_ptr<PowerAssertions> powerAssertions;
    std::shared_ptr<Settings> settings;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<HostMicrophone> microphone = HostMicrophone::unavailable();
    // File exchange; without one, file messages are dropped.
    std::shared_ptr<FileExchange> files;
    // Loads or creates the account's identity; throws with the user's text when it cannot.
    std::function<SessionIdentity(std::int64_t accountID)> loadIdentity;
    // Reads a keychain item's JSON value; absent when there is none; throws with the user's text.
    std::function<std::optional<boost::json::value>(std::string_view key)> readKeychain;
    // Creates or replaces a keychain item; throws with the user's text.
    std::function<void(std::string_view key, const boost::json::value& value)> writeKeychain;
    // Removes a keychain item, a missing one included; throws with the user's text.
    std::function<void(std::string_view key)> removeKeychain;
    // The computer's name as its user knows it; none when the system has none.
    std::function<std::optional<std::string>()> computerName;
    HostTimings timings;
};

}  // namespace halvex
