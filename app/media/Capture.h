#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "app/base/Bytes.h"
#include "app/media/CaptureDelegate.h"
#include "app/media/CaptureDimensions.h"
#include "app/media/H264Encoder.h"
#include "app/media/RateController.h"
#include "app/media/VideoRate.h"
#include "app/platform/AudioSample.h"
#include "app/platform/Desktop.h"
#include "app/platform/DisplayStream.h"
#include "app/platform/ShareableDisplay.h"
#include "app/platform/SystemAudioStream.h"
#include "app/platform/VideoSample.h"
#include "app/session/Wire.h"

namespace halvex {

// The screen and system audio of one display streamed to one session: video frames go through the
// `H264Encoder` as `video` packets, audio buffers become `macAudio` packets. Samples are handled one at
// a time on a private serial context ("remote.capture"). Constructed idle; the owner starts it once
// and waits for `stop` before dropping it.
class Capture {
  public:
    // Throws the encoder's `RemoteError` when it cannot be made. `onFailure` runs on the stream's own
    // thread when the stream stops by itself; it must move to the main thread itself. `rate` is the
    // session's, used by this capture until it has stopped; its picture cap sets the frames' size.
    Capture(Desktop& desktop, const ShareableDisplay& display, std::weak_ptr<Wire> wire,
            std::function<void(std::exception_ptr)> onFailure, std::shared_ptr<VideoRate> rate);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    const CaptureDimensions& dimensions() const { return dimensions_; }

    // Starts the stream; throws `RemoteError` when the display cannot be captured. Without an audio
    // server the capture runs with video only. Await on the main executor.
    boost::asio::awaitable<void> start();
    // Stops the stream, then, after the sample being handled, ends the encoder: once it returns no
    // packet of this capture leaves. Await on the main executor.
    boost::asio::awaitable<void> stop();

    // The `macAudio` payload of one buffer, or nothing when the buffer is not 48000 Hz stereo float32
    // of 1 to 4096 frames.
    static std::optional<Bytes> audioPayload(const AudioSample& sample);

  private:
    // Runs `work` on the output context and resumes the caller's coroutine once it finished there.
    boost::asio::awaitable<void> onOutputContext(std::function<void()> work);
    void handleVideo(const VideoSample& sample);
    // Whether a frame may be taken now: the previous one has left this host. Follows the link's readings
    // with the encoder's bit rate on the way.
    bool mayTakeFrame(std::chrono::steady_clock::time_point now);
    // Takes the link's latest reading into the controller and the encoder's settings; nothing without one.
    std::optional<LinkSample> follow(LinkMonitor* link, std::chrono::steady_clock::time_point now);
    // The picture's cap changed: the session rebuilds the capture at the new size.
    void rescale();
    void publish(LinkMonitor& link, const LinkSample& sample, std::chrono::steady_clock::time_point now);
    void handleAudio(const AudioSample& sample);
    // Counts the system audio there is to send, for the share of the link it needs.
    void countAudio(std::size_t bytes, std::chrono::steady_clock::time_point now);

    ShareableDisplay display_;
    CaptureDimensions dimensions_;
    boost::asio::io_context outputContext_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> outputWork_;
    std::thread outputThread_;
    std::shared_ptr<H264Encoder> encoder_;
    std::weak_ptr<Wire> wire_;
    std::shared_ptr<CaptureDelegate> retainedDelegate_;
    std::unique_ptr<DisplayStream> stream_;
    std::unique_ptr<SystemAudioStream> audio_;
    // Output context state.
    bool stopped_ = false;
    std::shared_ptr<VideoRate> rate_;
    std::int64_t appliedBitRate_ = RateController::maximumBitRate;
    std::int64_t appliedRateBuffer_ = 0;
    // Bytes of video the wire took, counted on the encoder's thread; `countedSent_` of them were counted
    // against the bit rate.
    std::shared_ptr<std::atomic<std::uint64_t>> sentBytes_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::uint64_t countedSent_ = 0;
    // Frames taken since `countedSince`, for the frame rate in use.
    int takenFrames_ = 0;
    std::chrono::steady_clock::time_point countedSince_;
    std::optional<std::chrono::steady_clock::time_point> silentSince_;
    std::size_t audioBytes_ = 0;
    std::chrono::steady_clock::time_point audioCountedSince_;
};

}  // namespace halvex
