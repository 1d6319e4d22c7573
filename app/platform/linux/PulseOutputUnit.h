#pragma once

#include <pulse/pulseaudio.h>

#include <memory>

#include "app/platform/AudioOutputUnit.h"
#include "app/platform/linux/PulseConnection.h"

namespace halvex {

// A playback stream on one sink (identifier = sink index + 1). `initialize` connects to the server,
// `start` connects the stream; its write callback, on the loop's thread, is the render function.
class PulseOutputUnit : public AudioOutputUnit {
  public:
    PulseOutputUnit() = default;
    ~PulseOutputUnit() override;

    bool setCurrentDevice(std::uint32_t device) override;
    bool setStreamFormat(const AudioStreamFormat& format) override;
    bool setRenderCallback(RenderFunction render, void* context) override;
    bool initialize() override;
    bool start() override;
    void stop() override;
    void uninitialize() override;

  private:
    static void write(pa_stream* stream, std::size_t bytes, void* self);

    std::uint32_t device_ = 0;
    pa_sample_spec spec_{};
    RenderFunction render_ = nullptr;
    void* renderContext_ = nullptr;
    std::unique_ptr<PulseConnection> connection_;
    pa_stream* stream_ = nullptr;
};

}  // namespace halvex
