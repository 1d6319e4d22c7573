#pragma once

#include <pulse/context.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include "app/platform/SystemAudioStream.h"

namespace halvex {

// System audio from a PulseAudio record stream on the default sink's monitor. Buffers are read on the
// server connection's own thread and posted to the capture's queue.
class PulseSystemAudioStream : public SystemAudioStream {
  public:
    PulseSystemAudioStream() = default;
    ~PulseSystemAudioStream() override;
    PulseSystemAudioStream(const PulseSystemAudioStream&) = delete;
    PulseSystemAudioStream& operator=(const PulseSystemAudioStream&) = delete;

    bool start(Output output, Executor queue) override;
    void stop() override;

  private:
    bool connect();
    void read();

    Output output_;
    Executor queue_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
};

}  // namespace halvex
