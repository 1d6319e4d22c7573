#include "app/platform/linux/pulse/PulseSystemAudioStream.h"

#include <boost/asio/post.hpp>

#include <algorithm>

#include "app/base/Log.h"
#include "app/platform/linux/pulse/PulseQuery.h"

namespace halvex {

namespace {

constexpr std::size_t frameBytes = 4 * systemAudioChannelCount;
// About 21 ms per read keeps latency low without waking the server connection too often.
constexpr std::uint32_t fragmentBytes = 1024 * frameBytes;
constexpr std::chrono::milliseconds connectTimeout{2000};

const AudioStreamDescription capturedFormat{.formatID = audioFormatLinearPCM,
                                            .formatFlags = audioFormatFlagIsFloat,
                                            .bitsPerChannel = 32,
                                            .sampleRate = systemAudioSampleRate,
                                            .channelsPerFrame = systemAudioChannelCount};

bool settled(pa_stream_state_t state) {
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
}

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
    auto connection = PulseConnection::connect("Halvex Remote", connectTimeout);
    if (!connection) {
        return false;
    }
    bool hasOutput = false;
    {
        PulseConnection::Lock lock(*connection);
        hasOutput = PulseQuery(*connection).realOutput().has_value();
    }
    if (!hasOutput) {
        Log::info(LogCategory::display,
                  "Nenhuma saída de áudio real no computador: áudio do sistema desligado.");
        return false;
    }
    return supervisor_.start(std::move(connection), "Halvex Remote",
                             {[this](PulseConnection& connection) { return open(connection); },
                              [this] { return healthy(); }, [this] { close(); }},
                             {"Áudio do sistema interrompido.", "Áudio do sistema retomado."});
}

bool PulseSystemAudioStream::open(PulseConnection& connection) {
    const auto output = PulseQuery(connection).realOutput();
    if (!output || output->monitor.empty()) {
        return false;
    }
    if (stream_ && output->monitor == monitor_ && healthy()) {
        return true;
    }
    close();
    pa_sample_spec format{PA_SAMPLE_FLOAT32LE, systemAudioSampleRate, systemAudioChannelCount};
    stream_ = pa_stream_new(connection.context(), "Áudio do sistema", &format, nullptr);
    if (!stream_) {
        return false;
    }
    monitor_ = output->monitor;
    pa_stream_set_state_callback(
        stream_, [](pa_stream*, void* connection) { static_cast<PulseConnection*>(connection)->wake(); },
        &connection);
    pa_stream_set_read_callback(
        stream_,
        [](pa_stream*, std::size_t, void* self) { static_cast<PulseSystemAudioStream*>(self)->read(); },
        this);
    // Following a new default output is the supervisor's choice, never the server's: a moved stream could
    // land on the feed's monitor.
    pa_context_set_subscribe_callback(
        connection.context(),
        [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* supervisor) {
            static_cast<PulseSupervisor*>(supervisor)->reopen();
        },
        &supervisor_);
    pa_operation_unref(
        pa_context_subscribe(connection.context(), PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr));
    const pa_buffer_attr attributes{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                    static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                    fragmentBytes};
    if (pa_stream_connect_record(
            stream_, monitor_.c_str(), &attributes,
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0) {
        return false;
    }
    pa_stream* stream = stream_;
    connection.wait([stream] { return settled(pa_stream_get_state(stream)); }, connectTimeout);
    return healthy();
}

bool PulseSystemAudioStream::healthy() const {
    return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY;
}

void PulseSystemAudioStream::close() {
    if (!stream_) {
        return;
    }
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    if (pa_stream_get_state(stream_) != PA_STREAM_UNCONNECTED) {
        pa_stream_disconnect(stream_);
    }
    pa_stream_unref(stream_);
    stream_ = nullptr;
    monitor_.clear();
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
    supervisor_.stop();
}

}  // namespace halvex
