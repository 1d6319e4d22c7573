#include "app/media/Capture.h"

#include <pthread.h>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/base/Log.h"

namespace halvex {

namespace asio = boost::asio;

Capture::Capture(Desktop& desktop, const ShareableDisplay& display, std::weak_ptr<Wire> wire,
                 std::function<void(std::exception_ptr)> onFailure)
    : display_(display),
      dimensions_(CaptureDimensions::forDisplay(display.frame.width, display.frame.height)),
      outputWork_(asio::make_work_guard(outputContext_)) {
    encoder_ = H264Encoder::make(dimensions_.width, dimensions_.height, [wire](ByteView payload) {
        auto connection = wire.lock();
        return connection && connection->send(Packet::video, payload);
    });
    wire_ = std::move(wire);
    retainedDelegate_ = std::make_shared<CaptureDelegate>(std::move(onFailure));
    stream_ = desktop.displayStream(
        display_, DisplayStreamConfiguration{.width = dimensions_.width, .height = dimensions_.height});
    audio_ = makeSystemAudioStream();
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
    outputWork_.reset();
    outputThread_.join();
}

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
        stopped_ = true;
        encoder_->invalidate();
    });
}

void Capture::handleVideo(const VideoSample& sample) {
    if (!stopped_ && sample.image) {
        encoder_->encode(sample.image, sample.presentationTime);
    }
}

void Capture::handleAudio(const AudioSample& sample) {
    if (stopped_) {
        return;
    }
    auto payload = audioPayload(sample);
    if (!payload || payload->empty()) {
        return;
    }
    if (auto wire = wire_.lock()) {
        wire->send(Packet::macAudio, *payload);
    }
}

}  // namespace halvex
