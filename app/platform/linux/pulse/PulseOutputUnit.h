#pragma once

#include <pulse/pulseaudio.h>

#include <memory>
#include <string>

#include "app/platform/AudioOutputUnit.h"
#include "app/platform/linux/pulse/PulseConnection.h"
#include "app/platform/linux/pulse/PulseSupervisor.h"

namespace halvex {

// A playback stream on one sink (identifier = sink index + 1). `initialize` connects to the server and
// learns the sink's name, `start` connects the stream; its write callback, on the loop's thread, is the
// render function. After an audio-server restart the stream comes back on the sink of the same name.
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
    // Holding the connection's lock, as the supervisor calls them.
    bool open(PulseConnection& connection);
    bool healthy() const;
    void close();

    std::uint32_t device_ = 0;
    pa_sample_spec spec_{};
    RenderFunction render_ = nullptr;
    void* renderContext_ = nullptr;
    std::string sink_;
    std::unique_ptr<PulseConnection> connection_;
    PulseSupervisor supervisor_;
    bool started_ = false;
    pa_stream* stream_ = nullptr;
};

}  // namespace halvex
