#pragma once

#include <pulse/simple.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "app/base/Bytes.h"

namespace halvex::viewer {

// This computer's default audio source, recorded as the host's microphone expects it: 48000 Hz mono float
// samples, little-endian, 10 ms to a payload. A thread of its own blocks in the audio server's reads and
// hands each payload to `samples`; `failed` says why recording stopped, once. Both run on that thread.
class MicrophoneCapture {
  public:
    // Throws std::runtime_error, in the window's words, when the audio server cannot record.
    MicrophoneCapture(std::function<void(Bytes)> samples, std::function<void(std::string)> failed);
    ~MicrophoneCapture();
    MicrophoneCapture(const MicrophoneCapture&) = delete;
    MicrophoneCapture& operator=(const MicrophoneCapture&) = delete;

    static constexpr int sampleRate = 48000;
    static constexpr int samplesPerPayload = 480;

  private:
    void recordLoop();

    std::function<void(Bytes)> samples_;
    std::function<void(std::string)> failed_;
    pa_simple* recorder_ = nullptr;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};

}  // namespace halvex::viewer
