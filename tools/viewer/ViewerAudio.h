#pragma once

#include <pulse/simple.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "app/base/Bytes.h"

namespace halvex::viewer {

// What the viewer does with `macAudio` packets (48000 Hz stereo float frames): counts them and their
// duration, keeps the largest silence between two arrivals, and on request keeps them for a WAV file,
// plays them on this computer's audio server, or prints a line per packet.
class ViewerAudio {
  public:
    using Clock = std::chrono::steady_clock;

    ViewerAudio(bool keep, bool play, std::ostream* times);
    ~ViewerAudio();
    ViewerAudio(const ViewerAudio&) = delete;
    ViewerAudio& operator=(const ViewerAudio&) = delete;

    void receive(ByteView payload, Clock::time_point arrival);
    double seconds() const { return double(frames_) / sampleRate; }
    // Packets not played because the queue was full.
    std::size_t dropped() const { return dropped_; }
    // "audio packets: …", "audio seconds: …", "audio largest gap ms: …".
    void report(std::ostream& out) const;
    // Writes what was kept as a WAVE_FORMAT_IEEE_FLOAT file; throws std::runtime_error when it cannot.
    void saveWav(const std::filesystem::path& file) const;

    static constexpr int sampleRate = 48000;
    // At most this much audio waits to be played, in the queue and in the audio server together.
    static constexpr auto bufferBound = std::chrono::milliseconds(250);

  private:
    void playLoop();

    std::size_t packets_ = 0;
    std::size_t dropped_ = 0;
    std::uint64_t frames_ = 0;
    std::optional<Clock::time_point> lastArrival_;
    Clock::duration largestGap_{};
    bool keep_;
    Bytes kept_;
    std::ostream* times_;
    // Playing: a short queue drained by a thread that blocks in the audio server's writes.
    pa_simple* player_ = nullptr;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<Bytes> queue_;
    std::size_t queuedBytes_ = 0;
    bool stopping_ = false;
    std::thread playThread_;
};

}  // namespace halvex::viewer
