#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/platform/AudioOutputUnit.h"

namespace halvex {

// The machine's audio system: its devices by UID and its output unit. Callable on the main thread at any
// time; every call is bounded (an unreachable audio server reads as no device and no unit).
class AudioDevices {
  public:
    virtual ~AudioDevices() = default;

    // The audio object identifier of the device whose UID is `uid`, or nothing.
    virtual std::optional<std::uint32_t> deviceForUID(const std::string& uid) = 0;
    // A new instance of the output unit, or null when none can be created.
    virtual std::unique_ptr<AudioOutputUnit> newOutputUnit() = 0;
};

// On Linux the PulseAudio server of the session: a device is a sink whose name is the UID, its identifier
// the sink's index; the output unit is a playback stream.
std::shared_ptr<AudioDevices> makeAudioDevices();

}  // namespace halvex
