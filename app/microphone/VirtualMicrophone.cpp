/*
 * Adapts MicrophoneBridge to the host's microphone interface: `start` returns a bridge that is
 * already playing, and destroying it stops the audio.
 */
#include "app/microphone/VirtualMicrophone.h"

#include "app/microphone/MicrophoneBridge.h"

namespace halvex {

namespace {

class StartedBridge final : public HostMicrophone::Bridge {
  public:
    explicit StartedBridge(std::shared_ptr<AudioDevices> audio) : bridge_(std::move(audio)) {
        // If this throws, the already built `bridge_` is destroyed and the RemoteError leaves
        // `VirtualMicrophone::start`, so callers never hold an unstarted bridge.
        bridge_.start();
    }
    void push(ByteView samples) override { bridge_.push(samples); }

  private:
    MicrophoneBridge bridge_;
};

}  // namespace

VirtualMicrophone::VirtualMicrophone(std::shared_ptr<AudioDevices> audio) : audio_(std::move(audio)) {}

bool VirtualMicrophone::deviceFound() {
    return MicrophoneBridge::findDevice(*audio_).has_value();
}

std::unique_ptr<HostMicrophone::Bridge> VirtualMicrophone::start() {
    return std::make_unique<StartedBridge>(audio_);
}

}  // namespace halvex
