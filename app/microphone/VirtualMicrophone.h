#pragma once

#include <memory>

#include "app/microphone/HostMicrophone.h"
#include "app/platform/AudioDevices.h"

namespace halvex {

// The host's microphone: the driver's feed device found through the audio system, and a started
// MicrophoneBridge per enabled session.
class VirtualMicrophone final : public HostMicrophone {
  public:
    explicit VirtualMicrophone(std::shared_ptr<AudioDevices> audio);

    bool deviceFound() override;
    std::unique_ptr<Bridge> start() override;

  private:
    std::shared_ptr<AudioDevices> audio_;
};

}  // namespace halvex
