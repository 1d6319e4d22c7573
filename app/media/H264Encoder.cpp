/*
 * Takes one frame at a time from `encode` through the compression session to `output`, which
 * builds a payload and hands it to `send_`. `isEncoding_` is set when a frame goes in and cleared
 * once its result has been dealt with; `needsKeyframe_` carries the outcome of one frame to the
 * next. Both ends change these flags under `lock_`.
 */
#include "app/media/H264Encoder.h"

#include "app/base/Log.h"
#include "app/base/RemoteError.h"
#include "app/session/Packet.h"

namespace halvex {

namespace {

// The largest length that the two bytes written before each set can hold.
constexpr std::size_t maximumParameterSet = 65535;
constexpr int lengthPrefix = 4;

// Writes the set as a big-endian 16-bit length and then its bytes: a set of 300 bytes starts with
// 1, 44. The checks come before the first `push_back`, so a false leaves `payload` as it was.
bool appendParameterSet(Bytes& payload, const H264FormatDescription& description, std::size_t index) {
    if (description.parameterSets.size() <= index || description.nalUnitHeaderLength != lengthPrefix) {
        return false;
    }
    const Bytes& set = description.parameterSets[index];
    if (set.empty() || set.size() > maximumParameterSet) {
        return false;
    }
    payload.push_back(static_cast<std::uint8_t>(set.size() >> 8));
    payload.push_back(static_cast<std::uint8_t>(set.size()));
    payload.insert(payload.end(), set.begin(), set.end());
    return true;
}

}  // namespace

H264Encoder::H264Encoder(Send send) : send_(std::move(send)) {}

std::shared_ptr<H264Encoder> H264Encoder::make(int width, int height, Send send,
                                               const CompressionSessionFactory& factory) {
    std::shared_ptr<H264Encoder> encoder(new H264Encoder(std::move(send)));
    encoder->session_ = factory(width, height);
    if (!encoder->session_) {
        throw RemoteError::unavailable("Não foi possível iniciar o codificador H.264.");
    }
    if (!encoder->session_->setProperties(CompressionProperties{}) ||
        !encoder->session_->prepareToEncodeFrames()) {
        encoder->invalidate();
        throw RemoteError::unavailable("Não foi possível configurar o codificador H.264.");
    }
    return encoder;
}

void H264Encoder::encode(std::shared_ptr<const PixelBuffer> image, std::chrono::nanoseconds at) {
    if (!session_) {
        return;
    }
    bool requireKey;
    {
        std::lock_guard guard(lock_);
        if (isEncoding_) {
            return;
        }
        isEncoding_ = true;
        requireKey = needsKeyframe_;
        inFlight_ = {image ? image->times : PixelBuffer::Times{}, at, std::chrono::steady_clock::now()};
    }
    // The encoder owns the session, so a strong pointer held by the session's handler could keep
    // both alive; with a weak one, a result that outlives the encoder is ignored.
    std::weak_ptr<H264Encoder> weak = weak_from_this();
    auto handler = [weak, requireKey](bool succeeded, std::optional<EncodedFrame> frame) {
        if (auto self = weak.lock()) {
            self->output(requireKey, succeeded, frame);
        }
    };
    // `lock_` is free by now: `output` takes it, so a handler run inside this call would otherwise
    // deadlock.
    if (!session_->encodeFrame(std::move(image), at, requireKey, std::move(handler))) {
        std::lock_guard guard(lock_);
        // A refused frame must free the slot here, or later frames would be dropped as if it were
        // still encoding.
        isEncoding_ = false;
        needsKeyframe_ = true;
    }
}

void H264Encoder::invalidate() {
    if (session_) {
        session_->invalidate();
        session_.reset();
    }
}

void H264Encoder::setBitRate(int bitsPerSecond, int rateBufferBits) {
    if (session_) {
        session_->setAverageBitRate(bitsPerSecond, rateBufferBits);
    }
}

void H264Encoder::output(bool requireKey, bool succeeded, const std::optional<EncodedFrame>& frame) {
    // Stays true on each path but an accepted send, so a failed, unusable or refused frame asks
    // for a key frame.
    bool needsKeyframe = true;
    if (succeeded && frame) {
        if (auto payload = videoPayload(*frame, requireKey)) {
            needsKeyframe = !send_(*payload);
            if (!needsKeyframe) {
                // Runs before `isEncoding_` is cleared, while `encode` still turns frames away and
                // cannot overwrite `inFlight_`.
                logSent(*frame);
            }
        }
    }
    std::lock_guard guard(lock_);
    needsKeyframe_ = needsKeyframe;
    isEncoding_ = false;
}

void H264Encoder::logSent(const EncodedFrame& frame) {
    auto sent = std::chrono::steady_clock::now();
    auto at = [](std::chrono::steady_clock::time_point time) {
        return std::to_string(std::chrono::nanoseconds(time.time_since_epoch()).count());
    };
    const auto& times = inFlight_.times;
    Log::debug(LogCategory::display,
               "Quadro " + std::to_string(++sentFrames_) + " enviado, em ns do relógio monotônico: aviso " +
                   at(times.noticed) + ", captura " + std::to_string(inFlight_.taken.count()) + ", imagem " +
                   at(times.grabbed) + ", cursor " + at(times.composited) + ", conversão " +
                   at(times.converted) + ", entrega " + at(inFlight_.handedOver) + ", codificação " +
                   at(frame.encodedAt) + ", envio " + at(sent) + ".");
}

std::optional<Bytes> H264Encoder::videoPayload(const EncodedFrame& frame, bool requireKey) {
    // A frame without the `notSync` mark counts as a key frame.
    bool key = !frame.notSync.value_or(false);
    if (requireKey && !key) {
        return std::nullopt;
    }
    if (!frame.data) {
        return std::nullopt;
    }
    // A key frame's payload is 1, parameter sets 0 and 1, then the data; a delta frame's is 0 and
    // the data.
    Bytes payload{static_cast<std::uint8_t>(key ? 1 : 0)};
    if (key) {
        if (!frame.formatDescription || !appendParameterSet(payload, *frame.formatDescription, 0) ||
            !appendParameterSet(payload, *frame.formatDescription, 1)) {
            return std::nullopt;
        }
    }
    const Bytes& data = *frame.data;
    // The flag and parameter sets already in `payload` count towards the packet's limit too.
    if (data.empty() || maximumPayload(Packet::video) - payload.size() < data.size()) {
        return std::nullopt;
    }
    payload.reserve(payload.size() + data.size());
    payload.insert(payload.end(), data.begin(), data.end());
    return payload;
}

}  // namespace halvex
