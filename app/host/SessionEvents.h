#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/session/Wire.h"

namespace halvex {

// What a running session tells its host, and the little it asks of it. Main thread only.
class SessionEvents {
  public:
    virtual ~SessionEvents() = default;

    // The display the user chose last, and whether the virtual microphone is there.
    virtual std::uint32_t chosenDisplay() const = 0;
    virtual bool microphoneReady() const = 0;

    // The session shows `displayID`.
    virtual void displayChosen(std::uint32_t displayID) = 0;
    // The viewer's microphone plays into the virtual one, or stopped; `lost` when the virtual one failed.
    virtual void microphoneChanged(bool active, bool lost) = 0;
    // The session of `wire` must end: `message` goes to the viewer, and is shown with `recovery` when
    // `showError`.
    virtual void failed(const std::shared_ptr<Wire>& wire, const std::string& message, bool showError,
                        const std::string& recovery) = 0;
    // The session of `wire` is over; `reason` tells why when the viewer did not say goodbye.
    virtual void ended(const std::shared_ptr<Wire>& wire, std::optional<std::string> reason) = 0;
    // The session let go of the host: none is active any more.
    virtual void released() = 0;
};

}  // namespace halvex
