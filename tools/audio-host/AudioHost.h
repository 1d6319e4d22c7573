#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "app/platform/linux/pulse/PulseConnection.h"
#include "tools/audio-host/DriverBundle.h"

namespace halvex {

class DefaultDeviceGuard;

// Runs the driver's IO cycles against PulseAudio: what is played into a pipe sink named by the feed UID
// goes into the feed device by write-mix, and the microphone device's read-input comes out of a pipe source
// named by the microphone UID. Each server connection gets its own pair of modules, loaded at its start and
// unloaded at its end; a lost server is waited for and served again.
class AudioHost {
  public:
    static constexpr std::uint32_t cycleFrames = 512;

    AudioHost(DriverBundle& bundle, std::filesystem::path fifoDirectory);

    // Returns once `stopping` is set (checked at least every cycle and after each signal).
    void run(const std::atomic<bool>& stopping);

  private:
    struct Device {
        hal::AudioObjectID device = 0;
        hal::AudioObjectID stream = 0;
        std::string uid;
    };

    void serve(PulseConnection& connection, const std::atomic<bool>& stopping);
    // Opens the modules' pipes and runs the cycles through them.
    void pump(PulseConnection& connection, DefaultDeviceGuard& defaults,
              const std::filesystem::path& feedPath, const std::filesystem::path& microphonePath,
              const std::atomic<bool>& stopping);
    void cycles(PulseConnection& connection, DefaultDeviceGuard& defaults, int feedFifo, int microphoneFifo,
                const std::atomic<bool>& stopping);
    // One cycle: `buffer` goes into the feed by write-mix, then takes the microphone's read-input.
    void passThrough(hal::IOCycleInfo& cycle, float* buffer);

    DriverBundle& bundle_;
    std::filesystem::path fifoDirectory_;
    Device microphone_;
    Device feed_;
    double ticksPerFrame_ = 0;
};

}  // namespace halvex
