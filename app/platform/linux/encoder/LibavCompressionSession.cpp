#include "app/platform/linux/encoder/LibavCompressionSession.h"

#include <pthread.h>

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "app/platform/linux/encoder/X264Settings.h"

namespace halvex {

namespace {

constexpr int nalTypeSps = 7;
constexpr int nalTypePps = 8;
constexpr AVRational microseconds{1, 1000000};
constexpr std::size_t none = static_cast<std::size_t>(-1);

// The NAL units of an Annex B byte stream, without their start codes and trailing zero bytes.
std::vector<ByteView> nalUnits(ByteView stream) {
    std::vector<ByteView> units;
    std::size_t start = none;
    auto close = [&](std::size_t end) {
        while (end > start && stream[end - 1] == 0) {
            --end;
        }
        if (end > start) {
            units.push_back(stream.subspan(start, end - start));
        }
    };
    std::size_t i = 0;
    while (i + 3 <= stream.size()) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            if (start != none) {
                close(i);
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start != none) {
        close(stream.size());
    }
    return units;
}

void appendLengthPrefixed(Bytes& data, ByteView unit) {
    auto size = static_cast<std::uint32_t>(unit.size());
    for (int shift = 24; shift >= 0; shift -= 8) {
        data.push_back(static_cast<std::uint8_t>(size >> shift));
    }
    data.insert(data.end(), unit.begin(), unit.end());
}

}  // namespace

std::unique_ptr<CompressionSession> makeCompressionSession(int width, int height) {
    // The encoder's statistics would otherwise go to standard error with every session.
    av_log_set_level(AV_LOG_ERROR);
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        return nullptr;
    }
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context) {
        return nullptr;
    }
    return std::make_unique<LibavCompressionSession>(codec, context, width, height);
}

LibavCompressionSession::LibavCompressionSession(const AVCodec* codec, AVCodecContext* context, int width,
                                                 int height)
    : codec_(codec),
      context_(context),
      frame_(av_frame_alloc()),
      packet_(av_packet_alloc()),
      width_(width),
      height_(height) {}

LibavCompressionSession::~LibavCompressionSession() {
    invalidate();
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
}

bool LibavCompressionSession::setProperties(const CompressionProperties& properties) {
    if (!frame_ || !packet_ || !properties.realTime || properties.allowFrameReordering ||
        !properties.baselineProfile) {
        return false;
    }
    context_->width = width_;
    context_->height = height_;
    context_->pix_fmt = AV_PIX_FMT_NV12;
    context_->time_base = microseconds;
    context_->framerate = AVRational{properties.expectedFrameRate, 1};
    applyBitRate(properties.averageBitRate, properties.averageBitRate / X264Settings::rateBufferPerSecond);
    context_->gop_size =
        static_cast<int>(properties.expectedFrameRate * properties.maxKeyFrameIntervalDuration.count());
    context_->max_b_frames = 0;
    context_->thread_count = X264Settings::threads;
    return av_opt_set(context_->priv_data, "preset", X264Settings::preset, 0) == 0 &&
           av_opt_set(context_->priv_data, "tune", X264Settings::tune, 0) == 0 &&
           av_opt_set(context_->priv_data, "profile", X264Settings::profile, 0) == 0 &&
           av_opt_set_int(context_->priv_data, "forced-idr", 1, 0) == 0 &&
           av_opt_set(context_->priv_data, "x264-params", X264Settings::params, 0) == 0;
}

bool LibavCompressionSession::prepareToEncodeFrames() {
    if (avcodec_open2(context_, codec_, nullptr) != 0) {
        return false;
    }
    prepared_ = true;
    thread_ = std::thread([this, alive = alive_] {
        pthread_setname_np(pthread_self(), "remote.encoder");
        run(*alive);
    });
    return true;
}

bool LibavCompressionSession::encodeFrame(std::shared_ptr<const PixelBuffer> image,
                                          std::chrono::nanoseconds at, bool forceKeyFrame,
                                          OutputHandler handler) {
    if (!image || image->width != width_ || image->height != height_) {
        return false;
    }
    std::lock_guard guard(lock_);
    if (!prepared_ || invalidated_ || pending_) {
        return false;
    }
    pending_ = Job{std::move(image), at, forceKeyFrame, std::move(handler)};
    wake_.notify_one();
    return true;
}

void LibavCompressionSession::setAverageBitRate(int bitsPerSecond, int rateBufferBits) {
    std::lock_guard guard(lock_);
    requestedRates_ = Rates{bitsPerSecond, rateBufferBits};
}

void LibavCompressionSession::applyBitRate(int bitsPerSecond, int rateBufferBits) {
    context_->bit_rate = bitsPerSecond;
    context_->rc_max_rate = bitsPerSecond;
    context_->rc_buffer_size = rateBufferBits;
}

void LibavCompressionSession::invalidate() {
    {
        std::lock_guard guard(lock_);
        if (invalidated_) {
            return;
        }
        invalidated_ = true;
        pending_.reset();
    }
    wake_.notify_one();
    if (!thread_.joinable()) {
        return;
    }
    // The last owner may let go from inside an output handler, on the output thread itself.
    if (thread_.get_id() == std::this_thread::get_id()) {
        *alive_ = false;
        thread_.detach();
    } else {
        thread_.join();
    }
}

void LibavCompressionSession::run(const std::atomic<bool>& alive) {
    while (true) {
        std::optional<Job> job;
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [this] { return invalidated_ || pending_; });
            if (invalidated_) {
                return;
            }
            job = std::move(pending_);
            pending_.reset();
            if (requestedRates_) {
                applyBitRate(requestedRates_->bitsPerSecond, requestedRates_->rateBufferBits);
                requestedRates_.reset();
            }
        }
        encode(*job);
        if (!alive) {
            return;
        }
    }
}

void LibavCompressionSession::encode(Job& job) {
    const PixelBuffer& image = *job.image;
    frame_->format = AV_PIX_FMT_NV12;
    frame_->width = image.width;
    frame_->height = image.height;
    frame_->data[0] = const_cast<std::uint8_t*>(image.luma.data());
    frame_->linesize[0] = image.width;
    frame_->data[1] = const_cast<std::uint8_t*>(image.chroma.data());
    frame_->linesize[1] = image.width;
    frame_->pict_type = job.forceKeyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    // x264 needs strictly increasing time stamps.
    long long pts = std::chrono::duration_cast<std::chrono::microseconds>(job.at).count();
    lastPts_ = std::max(pts, lastPts_ + 1);
    frame_->pts = lastPts_;
    bool succeeded = avcodec_send_frame(context_, frame_) == 0;
    std::optional<EncodedFrame> encoded = succeeded ? receive() : std::nullopt;
    job.image.reset();
    job.handler(succeeded, std::move(encoded));
}

std::optional<EncodedFrame> LibavCompressionSession::receive() {
    if (avcodec_receive_packet(context_, packet_) != 0) {
        return std::nullopt;
    }
    EncodedFrame encoded;
    encoded.encodedAt = std::chrono::steady_clock::now();
    encoded.notSync = (packet_->flags & AV_PKT_FLAG_KEY) == 0;
    Bytes data;
    data.reserve(static_cast<std::size_t>(packet_->size) + 16);
    H264FormatDescription found{.parameterSets = {}, .nalUnitHeaderLength = 4};
    for (ByteView unit : nalUnits(ByteView(packet_->data, static_cast<std::size_t>(packet_->size)))) {
        int type = unit[0] & 0x1F;
        if (type == nalTypeSps || type == nalTypePps) {
            found.parameterSets.emplace_back(unit.begin(), unit.end());
        } else {
            appendLengthPrefixed(data, unit);
        }
    }
    av_packet_unref(packet_);
    if (found.parameterSets.size() == 2) {
        formatDescription_ = std::move(found);
    }
    encoded.formatDescription = formatDescription_;
    if (!data.empty()) {
        encoded.data = std::move(data);
    }
    return encoded;
}

}  // namespace halvex
