/*
 * Plays mono float sound to one PulseAudio sink, pulling samples from a render callback. The
 * caller sets device, format and callback, then calls initialize(), which connects and resolves
 * the sink's name, and start(), which hands the connection to the supervisor along with the
 * functions to open, check and close the stream. From then on the loop's thread calls write()
 * whenever the server wants more data.
 */
#include "app/platform/linux/pulse/PulseOutputUnit.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "app/platform/linux/pulse/PulseQuery.h"

namespace halvex {

namespace {

constexpr std::chrono::milliseconds connectTimeout{2000};
// About 20 ms queued in the server, topped up every 5 ms: the ring upstream already absorbs jitter.
constexpr std::uint32_t targetBytes = 960 * 4;
// 240 frames of 4 bytes are 960 bytes, which is 5 ms at 48 kHz; at other rates the same bytes last
// a different time.
constexpr std::uint32_t requestBytes = 240 * 4;

bool settled(pa_stream_state_t state) {
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
}

}  // namespace

PulseOutputUnit::~PulseOutputUnit() {
    stop();
    uninitialize();
}

bool PulseOutputUnit::setCurrentDevice(std::uint32_t device) {
    if (device == 0) {
        return false;
    }
    device_ = device;
    return true;
}

bool PulseOutputUnit::setStreamFormat(const AudioStreamFormat& format) {
    // The range is tested before the cast, so the cast cannot overflow. The last comparison admits
    // whole rates only: 44100.5 would become 44100 and be turned down.
    const bool supported = format.formatID == linearPCMFormat && format.formatFlags == floatPackedFlags &&
                           format.bitsPerChannel == 32 && format.channelsPerFrame == 1 &&
                           format.bytesPerFrame == 4 && format.framesPerPacket == 1 &&
                           format.bytesPerPacket == 4 && format.sampleRate >= 1 &&
                           format.sampleRate <= PA_RATE_MAX &&
                           format.sampleRate == static_cast<std::uint32_t>(format.sampleRate);
    if (!supported) {
        return false;
    }
    spec_ = {PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(format.sampleRate), 1};
    return true;
}

bool PulseOutputUnit::setRenderCallback(RenderFunction render, void* context) {
    render_ = render;
    renderContext_ = context;
    return render != nullptr;
}

bool PulseOutputUnit::initialize() {
    // `started_` is tested as well as `connection_` because start() hands the connection over.
    if (!render_ || !pa_sample_spec_valid(&spec_) || connection_ || started_ || device_ == 0) {
        return false;
    }
    connection_ = PulseConnection::connect("halvex-remote", connectTimeout);
    if (!connection_) {
        return false;
    }
    PulseConnection::Lock lock(*connection_);
    // Undoes the plus one of the device identifier: device 1 is sink index 0. Zero was ruled out
    // above, so this cannot wrap.
    const auto sink = PulseQuery(*connection_).sink(device_ - 1);
    if (!sink) {
        return false;
    }
    // The name is kept rather than the index, as open() may need it on a later connection.
    sink_ = sink->name;
    return true;
}

bool PulseOutputUnit::start() {
    if (started_) {
        return true;
    }
    started_ = supervisor_.start(std::move(connection_), "halvex-remote",
                                 {[this](PulseConnection& connection) { return open(connection); },
                                  [this] { return healthy(); }, [this] { close(); }},
                                 {"Microfone remoto interrompido.", "Microfone remoto retomado."});
    return started_;
}

bool PulseOutputUnit::open(PulseConnection& connection) {
    // A stream that still works is kept; anything else is closed first, so there is never more
    // than one.
    if (healthy()) {
        return true;
    }
    close();
    stream_ = pa_stream_new(connection.context(), "Halvex Remote Microphone", &spec_, nullptr);
    if (!stream_) {
        return false;
    }
    pa_stream_set_state_callback(
        stream_, [](pa_stream*, void* connection) { static_cast<PulseConnection*>(connection)->wake(); },
        &connection);
    pa_stream_set_write_callback(stream_, &PulseOutputUnit::write, this);
    // The fields are maximum length, target length, prebuffering, minimum request and fragment
    // size; -1 leaves a field to the server.
    const pa_buffer_attr attributes{static_cast<std::uint32_t>(-1), targetBytes,
                                    static_cast<std::uint32_t>(-1), requestBytes,
                                    static_cast<std::uint32_t>(-1)};
    if (pa_stream_connect_playback(
            stream_, sink_.c_str(), &attributes,
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE), nullptr,
            nullptr) < 0) {
        return false;
    }
    pa_stream* stream = stream_;
    // Ends when the stream is ready, has failed or 2 seconds have passed, so the outcome has to be
    // checked again. A stream that did not become ready stays in `stream_` for close() to release.
    connection.wait([stream] { return settled(pa_stream_get_state(stream)); }, connectTimeout);
    return healthy();
}

bool PulseOutputUnit::healthy() const {
    return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY;
}

// The write callback runs holding the loop's lock, so once this returns it is not running any more.
void PulseOutputUnit::close() {
    if (!stream_) {
        return;
    }
    // Callbacks are removed first, so that disconnecting cannot call into this unit or the
    // connection.
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    if (pa_stream_get_state(stream_) != PA_STREAM_UNCONNECTED) {
        pa_stream_disconnect(stream_);
    }
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

void PulseOutputUnit::stop() {
    supervisor_.stop();
    started_ = false;
}

void PulseOutputUnit::uninitialize() {
    stop();
    connection_.reset();
}

void PulseOutputUnit::write(pa_stream* stream, std::size_t bytes, void* self) {
    auto* unit = static_cast<PulseOutputUnit*>(self);
    // The server may offer a smaller block than asked for, hence the loop: of 3840 bytes wanted, a
    // block of 2048 leaves 1792 for the next round.
    while (bytes >= sizeof(float)) {
        void* data = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || !data) {
            return;
        }
        // Only whole samples are rendered: 1022 bytes become 1020. If nothing is left, the block
        // that was begun has to be cancelled.
        size -= size % sizeof(float);
        if (size == 0) {
            pa_stream_cancel_write(stream);
            return;
        }
        AudioBuffer buffer{data, static_cast<std::uint32_t>(size)};
        AudioBufferList list{{&buffer, 1}};
        // A non-zero result means the callback gave no sound, so the block is filled with silence
        // instead of whatever the memory held.
        if (unit->render_(unit->renderContext_, buffer.byteSize / sizeof(float), &list) != 0) {
            std::memset(data, 0, size);
        }
        pa_stream_write(stream, data, size, nullptr, 0, PA_SEEK_RELATIVE);
        // The minimum keeps the unsigned count from wrapping should the block be larger than what
        // was left.
        bytes -= std::min(bytes, size);
    }
}

}  // namespace halvex
