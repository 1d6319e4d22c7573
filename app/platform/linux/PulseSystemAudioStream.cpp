#include "app/platform/linux/PulseSystemAudioStream.h"

#include <boost/asio/post.hpp>

#include <algorithm>

namespace halvex {

namespace {

constexpr std::size_t frameBytes = 4 * systemAudioChannelCount;
// About 21 ms per read keeps latency low without waking the server connection too often.
constexpr std::uint32_t fragmentBytes = 1024 * frameBytes;

const AudioStreamDescription capturedFormat{.formatID = audioFormatLinearPCM,
                                            .formatFlags = audioFormatFlagIsFloat,
                                            .bitsPerChannel = 32,
                                            .sampleRate = systemAudioSampleRate,
                                            .channelsPerFrame = systemAudioChannelCount};

}  // namespace

std::unique_ptr<SystemAudioStream> makeSystemAudioStream() {
    return std::make_unique<PulseSystemAudioStream>();
}

PulseSystemAudioStream::~PulseSystemAudioStream() {
    stop();
}

bool PulseSystemAudioStream::start(Output output, Executor queue) {
    output_ = std::move(output);
    queue_ = std::move(queue);
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) {
        return false;
    }
    if (!connect()) {
        stop();
        return false;
    }
    return true;
}

bool PulseSystemAudioStream::connect() {
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Halvex Remote");
    if (!context_) {
        return false;
    }
    pa_context_set_state_callback(
        context_,
        [](pa_context*, void* loop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(loop_) < 0) {
        return false;
    }
    pa_threaded_mainloop_lock(loop_);
    pa_context_state_t state;
    while ((state = pa_context_get_state(context_)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state)) {
        pa_threaded_mainloop_wait(loop_);
    }
    bool ready = state == PA_CONTEXT_READY;
    if (ready) {
        pa_sample_spec format{PA_SAMPLE_FLOAT32LE, systemAudioSampleRate, systemAudioChannelCount};
        stream_ = pa_stream_new(context_, "Áudio do sistema", &format, nullptr);
        pa_buffer_attr attributes{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                  static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                  fragmentBytes};
        ready = stream_ != nullptr;
        if (ready) {
            pa_stream_set_read_callback(
                stream_,
                [](pa_stream*, std::size_t, void* self) {
                    static_cast<PulseSystemAudioStream*>(self)->read();
                },
                this);
            ready = pa_stream_connect_record(stream_, "@DEFAULT_MONITOR@", &attributes,
                                             PA_STREAM_ADJUST_LATENCY) == 0;
        }
    }
    pa_threaded_mainloop_unlock(loop_);
    return ready;
}

// On the server connection's thread, with its lock held.
void PulseSystemAudioStream::read() {
    const void* data = nullptr;
    std::size_t size = 0;
    while (pa_stream_readable_size(stream_) > 0 && pa_stream_peek(stream_, &data, &size) == 0 && size > 0) {
        // A hole (no data) is a gap in the audio; nothing is sent for it.
        if (data) {
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            std::size_t frames = size / frameBytes;
            for (std::size_t offset = 0; offset < frames; offset += systemAudioMaximumFrames) {
                std::size_t count = std::min(systemAudioMaximumFrames, frames - offset);
                AudioSample sample{capturedFormat, count, {}};
                sample.buffers.emplace_back(bytes + offset * frameBytes,
                                            bytes + (offset + count) * frameBytes);
                boost::asio::post(queue_, [output = output_, sample = std::move(sample)] { output(sample); });
            }
        }
        pa_stream_drop(stream_);
    }
}

void PulseSystemAudioStream::stop() {
    if (!loop_) {
        return;
    }
    pa_threaded_mainloop_lock(loop_);
    if (stream_) {
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
}

}  // namespace halvex
