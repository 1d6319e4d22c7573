/*
 * Streams one display's picture and the system audio into a session's wire, fitting both to what
 * the link carries. The constructor makes the encoder and the streams, then the thread that runs
 * `outputContext_`; starting, stopping and handling samples happen there, so they share state
 * without a lock. A video sample passes `mayTakeFrame`, which also feeds the link's reading to the
 * rate controller, and goes to the encoder, whose callback sends the packets. Audio becomes a
 * payload, is measured, and is sent if the controller allows it. `stopped_` closes both paths.
 */
#include "app/media/Capture.h"

#include <pthread.h>

#include <algorithm>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/base/Log.h"

namespace halvex {

namespace asio = boost::asio;

namespace {

// How long digital silence is still sent before it is left out.
constexpr auto silenceHangOver = std::chrono::milliseconds(500);

// The scale is applied to the longer side after the 1920 limit, not to the display's own: 3840 ×
// 2160 counts as 1920, and a cap of 960 then gives 960 × 540.
CaptureDimensions scaledDimensions(const ShareableDisplay& display, const PictureScale& scale) {
    auto full = CaptureDimensions::forDisplay(display.frame.width, display.frame.height);
    return CaptureDimensions::forDisplay(display.frame.width, display.frame.height,
                                         scale.longSide(std::max(full.width, full.height)));
}

}  // namespace

Capture::Capture(Desktop& desktop, const ShareableDisplay& display, std::weak_ptr<Wire> wire,
                 std::function<void(std::exception_ptr)> onFailure, std::shared_ptr<VideoRate> rate)
    : display_(display),
      dimensions_(scaledDimensions(display, rate->scale)),
      outputWork_(asio::make_work_guard(outputContext_)),
      rate_(std::move(rate)) {
    // The callback holds the wire weakly and shares the counter instead of using `this`, because
    // it runs on the encoder's thread. Bytes are counted only when the wire took them.
    encoder_ =
        H264Encoder::make(dimensions_.width, dimensions_.height, [wire, sent = sentBytes_](ByteView payload) {
            auto connection = wire.lock();
            bool taken = connection && connection->send(Packet::video, payload);
            if (taken) {
                *sent += payload.size();
            }
            return taken;
        });
    // Moved only now, after the callback above has made its copy.
    wire_ = std::move(wire);
    retainedDelegate_ = std::make_shared<CaptureDelegate>(std::move(onFailure));
    stream_ = desktop.displayStream(
        display_, DisplayStreamConfiguration{.width = dimensions_.width, .height = dimensions_.height});
    audio_ = makeSystemAudioStream();
    // Started last: if something above throws, there is no running thread to join. The work guard
    // keeps `run` from returning while the context is idle.
    outputThread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "remote.capture");
        outputContext_.run();
    });
}

Capture::~Capture() {
    // An owner that never awaited `stop` still must not leave the streams posting into a dead capture.
    asio::post(outputContext_, [this] {
        if (!stopped_) {
            stream_->stop();
            audio_->stop();
            stopped_ = true;
            encoder_->invalidate();
        }
    });
    // Releasing the guard lets `run` return once the queued work, including the stop above, is
    // done. The join then keeps the members alive until no handler can use them.
    outputWork_.reset();
    outputThread_.join();
}

// `work` and `failure` can be captured by reference because this coroutine stays suspended until
// the handler resumes it. An exception is carried back to the caller, as it would otherwise escape
// from `run` on the capture's thread.
asio::awaitable<void> Capture::onOutputContext(std::function<void()> work) {
    std::exception_ptr failure;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this, &work, &failure](auto handler) {
            asio::post(outputContext_, [&work, &failure, handler = std::move(handler)]() mutable {
                try {
                    work();
                } catch (...) {
                    failure = std::current_exception();
                }
                // Resumes the caller on its own executor, not on the capture's thread.
                auto executor = asio::get_associated_executor(handler);
                asio::post(executor, std::move(handler));
            });
        },
        asio::use_awaitable);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

asio::awaitable<void> Capture::start() {
    co_await onOutputContext([this] {
        // The error callback owns the delegate and doesn't use `this`, so a late report still
        // finds a live object.
        auto delegate = retainedDelegate_;
        stream_->start([this](VideoSample sample) { handleVideo(sample); }, outputContext_.get_executor(),
                       [delegate](std::exception_ptr error) { delegate->didStopWithError(error); });
        if (!audio_->start([this](AudioSample sample) { handleAudio(sample); },
                           outputContext_.get_executor())) {
            Log::info(LogCategory::display, "Áudio do sistema indisponível: a captura segue só com vídeo.");
        }
    });
}

asio::awaitable<void> Capture::stop() {
    co_await onOutputContext([this] {
        if (stopped_) {
            return;
        }
        stream_->stop();
        audio_->stop();
        // Samples still queued behind this work see the flag and are dropped before they reach the
        // ended encoder.
        stopped_ = true;
        encoder_->invalidate();
    });
}

void Capture::handleVideo(const VideoSample& sample) {
    // `mayTakeFrame` comes last because it has effects: it updates the controller and may change
    // the encoder's rate.
    if (!stopped_ && sample.image && mayTakeFrame(std::chrono::steady_clock::now())) {
        ++takenFrames_;
        encoder_->encode(sample.image, sample.presentationTime);
    }
}

bool Capture::mayTakeFrame(std::chrono::steady_clock::time_point now) {
    auto wire = wire_.lock();
    if (!wire) {
        // The frame still goes to the encoder, whose callback then finds no wire and refuses the
        // payload.
        return true;
    }
    // A frame taken while the previous one is still in the wire's hands would be refused after encoding,
    // and force a key frame: it is skipped instead, so the frame rate falls before a queue grows.
    if (wire->busy(Packet::video)) {
        return false;
    }
    auto sample = follow(wire->link().get(), now);
    return !sample || rate_->controller.acceptFrame(*sample);
}

// The order matters: sent bytes are charged first, then the reading updates the controller, and
// the picture scale and encoder settings are taken from the updated result.
std::optional<LinkSample> Capture::follow(LinkMonitor* link, std::chrono::steady_clock::time_point now) {
    auto sample = link ? link->latest() : std::nullopt;
    if (!sample) {
        return sample;
    }
    auto sent = sentBytes_->load();
    // The counter only grows, so the difference is what is new: 62000 now against 50000 counted
    // charges 12000 bytes. Without a reading nothing is charged, and the bytes wait for the next
    // one.
    rate_->controller.sentFrame(sent - countedSent_);
    countedSent_ = sent;
    rate_->controller.update(*sample);
    // A step that leaves this display's picture as it is needs no new capture.
    if (rate_->scale.update(sample->at, rate_->controller.settledBitRate()) &&
        scaledDimensions(display_, rate_->scale) != dimensions_) {
        rescale();
    }
    // The encoder is called only when a value differs from the one last applied.
    if (rate_->controller.bitRate() != appliedBitRate_ ||
        rate_->controller.rateBuffer() != appliedRateBuffer_) {
        appliedBitRate_ = rate_->controller.bitRate();
        appliedRateBuffer_ = rate_->controller.rateBuffer();
        encoder_->setBitRate(static_cast<int>(appliedBitRate_), static_cast<int>(appliedRateBuffer_));
    }
    publish(*link, *sample, now);
    return sample;
}

// This capture keeps its size and only reports the change. The new cap is already in the shared
// `rate_->scale`, where the constructor of a capture made with the same `rate` reads it.
void Capture::rescale() {
    auto size = scaledDimensions(display_, rate_->scale);
    Log::info(LogCategory::display, "Taxa de bits de " +
                                        std::to_string(rate_->controller.settledBitRate() / 1000) +
                                        " kbit/s: a imagem passa de " + std::to_string(dimensions_.width) +
                                        "x" + std::to_string(dimensions_.height) + " para " +
                                        std::to_string(size.width) + "x" + std::to_string(size.height) + ".");
    if (rate_->rescaled) {
        rate_->rescaled();
    }
}

void Capture::publish(LinkMonitor& link, const LinkSample& sample,
                      std::chrono::steady_clock::time_point now) {
    constexpr auto period = std::chrono::seconds(1);
    // A default time point means that no period has begun, so the first call just starts one.
    if (countedSince_ == std::chrono::steady_clock::time_point{}) {
        countedSince_ = now;
        return;
    }
    if (now - countedSince_ < period) {
        return;
    }
    // Divides by the time that really passed, which can exceed a second: 45 frames in 1.5 seconds
    // give 30.
    double frameRate = takenFrames_ / std::chrono::duration<double>(now - countedSince_).count();
    link.publish({.estimate = rate_->controller.estimate(),
                  .bitRate = rate_->controller.bitRate(),
                  .frameRate = frameRate});
    takenFrames_ = 0;
    countedSince_ = now;
    Log::debug(LogCategory::display,
               "Enlace: estimativa " + std::to_string(rate_->controller.estimate() / 1000) +
                   " kbit/s, taxa de bits " + std::to_string(rate_->controller.bitRate() / 1000) +
                   " kbit/s, " + std::to_string(static_cast<int>(frameRate + 0.5)) + " quadros/s, fila " +
                   std::to_string(sample.queued() / 1024) + " KB.");
}

void Capture::handleAudio(const AudioSample& sample) {
    if (stopped_) {
        return;
    }
    auto payload = audioPayload(sample);
    if (!payload || payload->empty()) {
        return;
    }
    auto now = std::chrono::steady_clock::now();
    // Digital silence is not sent once it has lasted a moment: a missing packet is a gap the viewer plays
    // as silence.
    if (std::all_of(payload->begin(), payload->end(), [](std::uint8_t byte) { return byte == 0; })) {
        // Keeps the time of the first silent buffer until a non-zero byte clears it. Silence is
        // still sent at exactly 500 ms and left out beyond that.
        silentSince_ = silentSince_.value_or(now);
        if (now - *silentSince_ > silenceHangOver) {
            return;
        }
    } else {
        silentSince_.reset();
    }
    // Counted before the link is asked, so the controller learns what the audio needs even while
    // it is being dropped.
    countAudio(payload->size(), now);
    auto wire = wire_.lock();
    if (!wire) {
        return;
    }
    // Audio the path cannot carry beside the video, or that would wait behind a frame still leaving, is
    // dropped whole rather than queued.
    const auto& link = wire->link();
    auto reading = link ? link->latest() : std::nullopt;
    // Without a reading neither limit applies and the audio is sent.
    if (reading && (!rate_->controller.carriesAudio() || !rate_->controller.mayTake(*reading))) {
        return;
    }
    wire->send(Packet::macAudio, *payload);
}

void Capture::countAudio(std::size_t bytes, std::chrono::steady_clock::time_point now) {
    audioBytes_ += bytes;
    if (audioCountedSince_ == std::chrono::steady_clock::time_point{}) {
        audioCountedSince_ = now;
    } else if (now - audioCountedSince_ >= std::chrono::seconds(1)) {
        // Gives bits per second: 384000 bytes over one second make 3072000. A period closes only
        // when a buffer is counted, so silence left out meanwhile lowers the rate.
        rate_->controller.setAudioRate(static_cast<std::int64_t>(
            double(audioBytes_) * 8 / std::chrono::duration<double>(now - audioCountedSince_).count()));
        audioBytes_ = 0;
        audioCountedSince_ = now;
    }
}

}  // namespace halvex
