#pragma once

#include <pulse/stream.h>

#include <string>

#include "app/platform/SystemAudioStream.h"
#include "app/platform/linux/pulse/PulseSupervisor.h"

namespace halvex {

// System audio from a PulseAudio record stream on the monitor of the computer's real output (never the
// virtual microphone's feed sink, whose monitor would echo the viewer's own microphone back to it). The
// stream follows default-output changes and comes back by itself after the audio server restarts. Buffers
// are read on the server connection's own thread and posted to the capture's queue.
class PulseSystemAudioStream : public SystemAudioStream {
  public:
    PulseSystemAudioStream() = default;
    ~PulseSystemAudioStream() override;
    PulseSystemAudioStream(const PulseSystemAudioStream&) = delete;
    PulseSystemAudioStream& operator=(const PulseSystemAudioStream&) = delete;

    bool start(Output output, Executor queue) override;
    void stop() override;

  private:
    // Holding the connection's lock, as the supervisor calls them.
    bool open(PulseConnection& connection);
    bool healthy() const;
    void close();
    void read();

    Output output_;
    Executor queue_;
    PulseSupervisor supervisor_;
    pa_stream* stream_ = nullptr;
    std::string monitor_;
};

}  // namespace halvex
