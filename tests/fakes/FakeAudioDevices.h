#pragma once

#include <map>
#include <memory>
#include <string>

#include "app/platform/AudioDevices.h"
#include "fakes/FakeAudioOutputUnit.h"

namespace halvex::test {

// Devices by UID from a table; output units are FakeAudioOutputUnits writing into `log`.
class FakeAudioDevices : public AudioDevices {
  public:
    std::optional<std::uint32_t> deviceForUID(const std::string& uid) override;
    std::unique_ptr<AudioOutputUnit> newOutputUnit() override;

    std::map<std::string, std::uint32_t> devices;
    bool hasOutputUnit = true;
    int unitsCreated = 0;
    int lookups = 0;
    std::shared_ptr<FakeAudioUnitLog> log = std::make_shared<FakeAudioUnitLog>();
};

}  // namespace halvex::test
