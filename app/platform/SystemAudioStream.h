#pragma once

#include <functional>
#include <memory>

#include "app/base/Executors.h"
#include "app/platform/AudioSample.h"

namespace halvex {

inline constexpr int systemAudioSampleRate = 48000;
inline constexpr int systemAudioChannelCount = 2;
inline constexpr std::size_t systemAudioMaximumFrames = 4096;

// What the computer plays, captured as 48000 Hz stereo float buffers of at most 4096 frames.
class SystemAudioStream {
  public:
    using Output = std::function<void(AudioSample)>;

    virtual ~SystemAudioStream() = default;

    // Starts delivering on `queue`; false when there is no audio server to capture from.
    virtual bool start(Output output, Executor queue) = 0;
    // Returns once no further buffer will be posted.
    virtual void stop() = 0;
};

std::unique_ptr<SystemAudioStream> makeSystemAudioStream();

}  // namespace halvex
