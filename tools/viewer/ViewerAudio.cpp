#include "tools/viewer/ViewerAudio.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include <pulse/error.h>

namespace halvex::viewer {

namespace {

constexpr std::size_t frameBytes = 8;
// What the audio server holds for the stream (and waits for before it starts); whatever arrives while the
// queue holds the rest of the bound is dropped, as the host drops it too, so a local sink slower than the
// host's clock adds no delay.
constexpr auto serverBuffer = std::chrono::milliseconds(50);

constexpr std::size_t bytesOf(std::chrono::milliseconds duration) {
    return std::size_t(duration.count()) * ViewerAudio::sampleRate / 1000 * frameBytes;
}

static_assert(std::endian::native == std::endian::little, "samples are written as they arrive");

void put16(std::ofstream& out, std::uint16_t value) {
    out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

void put32(std::ofstream& out, std::uint32_t value) {
    out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

ViewerAudio::ViewerAudio(bool keep, bool play, std::ostream* times) : keep_(keep), times_(times) {
    if (!play) {
        return;
    }
    const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, sampleRate, 2};
    const auto server = std::uint32_t(bytesOf(serverBuffer));
    const pa_buffer_attr buffer{.maxlength = server,
                                .tlength = server,
                                .prebuf = std::uint32_t(-1),
                                .minreq = std::uint32_t(-1),
                                .fragsize = std::uint32_t(-1)};
    int error = 0;
    player_ = pa_simple_new(nullptr, "halvex-viewer", PA_STREAM_PLAYBACK, nullptr, "Áudio do computador",
                            &format, nullptr, &buffer, &error);
    if (!player_) {
        std::cerr << "halvex-viewer: no local audio server to play on: " << pa_strerror(error) << std::endl;
        return;
    }
    playThread_ = std::thread([this] { playLoop(); });
}

ViewerAudio::~ViewerAudio() {
    if (playThread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        queued_.notify_all();
        playThread_.join();
    }
    if (player_) {
        pa_simple_free(player_);
    }
}

void ViewerAudio::receive(ByteView payload, Clock::time_point arrival) {
    if (payload.empty() || payload.size() % frameBytes != 0) {
        return;
    }
    const std::size_t frames = payload.size() / frameBytes;
    if (lastArrival_) {
        largestGap_ = std::max(largestGap_, arrival - *lastArrival_);
    }
    lastArrival_ = arrival;
    ++packets_;
    frames_ += frames;
    if (times_) {
        // The first loud frame, so that a tone's start can be told apart from the packet's.
        std::size_t loud = frames;
        for (std::size_t frame = 0; frame < frames && loud == frames; ++frame) {
            float left = 0;
            std::memcpy(&left, payload.data() + frame * frameBytes, sizeof left);
            loud = std::fabs(left) > 0.1f ? frame : frames;
        }
        *times_ << "audio-time: " << std::chrono::nanoseconds(arrival.time_since_epoch()).count() << " "
                << frames << " " << (loud == frames ? -1 : std::int64_t(loud)) << '\n';
    }
    if (keep_) {
        kept_.insert(kept_.end(), payload.begin(), payload.end());
    }
    if (playThread_.joinable()) {
        std::lock_guard lock(mutex_);
        if (queuedBytes_ + payload.size() <= bytesOf(bufferBound - serverBuffer)) {
            queue_.emplace_back(payload.begin(), payload.end());
            queuedBytes_ += payload.size();
            queued_.notify_one();
        } else {
            ++dropped_;
        }
    }
}

void ViewerAudio::playLoop() {
    for (;;) {
        Bytes next;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) {
                return;
            }
            next = std::move(queue_.front());
            queue_.pop_front();
            queuedBytes_ -= next.size();
        }
        int error = 0;
        if (pa_simple_write(player_, next.data(), next.size(), &error) < 0) {
            std::cerr << "halvex-viewer: playing stopped: " << pa_strerror(error) << std::endl;
            return;
        }
    }
}

void ViewerAudio::report(std::ostream& out) const {
    out << "audio packets: " << packets_ << "\naudio seconds: " << seconds()
        << "\naudio largest gap ms: " << std::chrono::duration<double, std::milli>(largestGap_).count()
        << std::endl;
}

void ViewerAudio::saveWav(const std::filesystem::path& file) const {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const auto data = std::uint32_t(kept_.size());
    out.write("RIFF", 4);
    put32(out, 4 + 26 + 12 + 8 + data);
    out.write("WAVEfmt ", 8);
    // WAVE_FORMAT_IEEE_FLOAT needs the extension size field and a fact chunk.
    put32(out, 18);
    put16(out, 3);
    put16(out, 2);
    put32(out, sampleRate);
    put32(out, sampleRate * frameBytes);
    put16(out, frameBytes);
    put16(out, 32);
    put16(out, 0);
    out.write("fact", 4);
    put32(out, 4);
    put32(out, std::uint32_t(kept_.size() / frameBytes));
    out.write("data", 4);
    put32(out, data);
    out.write(reinterpret_cast<const char*>(kept_.data()), std::streamsize(kept_.size()));
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

}  // namespace halvex::viewer
