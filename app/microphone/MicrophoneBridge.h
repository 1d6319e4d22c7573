#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/base/Bytes.h"
#include "app/microphone/HVRing.h"
#include "app/platform/AudioDevices.h"
#include "app/platform/DriverBundleInfo.h"

namespace halvex {

// Plays the viewer's microphone into the virtual microphone's feed device: `push` (main thread) writes
// payloads into the ring, the output unit's real-time thread reads them out through `render`. Dropping the
// bridge stops the audio. Not copyable: the unit holds the ring's address.
class MicrophoneBridge {
  public:
    static constexpr const char* feedUID = "com.halvexremote.microphone.feed";
    static constexpr std::uint32_t ringCapacity = 8192;

    // Throws RemoteError `unavailable` when the feed device is missing or the ring cannot be made.
    explicit MicrophoneBridge(std::shared_ptr<AudioDevices> audio);
    ~MicrophoneBridge();
    MicrophoneBridge(const MicrophoneBridge&) = delete;
    MicrophoneBridge& operator=(const MicrophoneBridge&) = delete;

    // Opens and starts the output unit on the feed device; once started, does nothing. Throws RemoteError
    // `unavailable` and leaves nothing open when the unit cannot be created, configured or started.
    void start();
    // One `microphone` payload: little-endian float samples. Ignored before `start`, when empty or not a
    // whole number of samples; dropped whole when the ring lacks room.
    void push(ByteView payload);

    static std::optional<std::uint32_t> findDevice(AudioDevices& audio);
    // The installed plug-in bundle under the build's prefix (`./run install`).
    static std::filesystem::path componentURL();
    // Where the microphone package installs it.
    static std::filesystem::path packagedComponentURL();
    // Whether the bundle's "CFBundleVersion" is a decimal integer of at least 2.
    static bool componentIsCurrent(DriverBundleInfo& info, const std::filesystem::path& bundle);
    // Whether either installed bundle is current.
    static bool componentIsCurrent(DriverBundleInfo& info);

    static std::int32_t render(void* ring, std::uint32_t frameCount, AudioBufferList* buffers);
    static const AudioStreamFormat& streamFormat();

  private:
    void dispose();

    std::shared_ptr<AudioDevices> audio_;
    std::uint32_t device_ = 0;
    HVRing* ring_ = nullptr;
    std::unique_ptr<AudioOutputUnit> unit_;
};

}  // namespace halvex
