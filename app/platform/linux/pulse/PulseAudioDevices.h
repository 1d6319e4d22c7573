#pragma once

#include "app/platform/AudioDevices.h"

namespace halvex {

// Devices are PulseAudio sinks. A sink's identifier is its index plus one, so that 0 keeps meaning "no
// device" even for the server's first sink.
class PulseAudioDevices : public AudioDevices {
  public:
    std::optional<std::uint32_t> deviceForUID(const std::string& uid) override;
    std::unique_ptr<AudioOutputUnit> newOutputUnit() override;
};

}  // namespace halvex
