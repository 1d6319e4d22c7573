#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/base/Bytes.h"
#include "app/platform/CompressionSession.h"

namespace halvex {

// Turns captured frames into `video` payloads with at most one frame inside the encoder: a frame that
// arrives while one is encoding is dropped, and any frame that is not delivered makes the next one a
// key frame, so the viewer recovers with the next frame it receives.
class H264Encoder : public std::enable_shared_from_this<H264Encoder> {
  public:
    // Sends one `video` payload; false when the connection refused it.
    using Send = std::function<bool(ByteView payload)>;

    // Throws `RemoteError` "Não foi possível iniciar o codificador H.264." when no session can be made
    // and "Não foi possível configurar o codificador H.264." when it refuses its settings.
    static std::shared_ptr<H264Encoder> make(
        int width, int height, Send send, const CompressionSessionFactory& factory = makeCompressionSession);
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    // Only ever called on the capture's output context.
    void encode(std::shared_ptr<const PixelBuffer> image, std::chrono::nanoseconds at);
    // Ends the session; from then on `encode` ignores frames. Called on the capture's output context.
    void invalidate();
    // The average bit rate and the rate buffer from the next frame on. Called on the capture's output
    // context.
    void setBitRate(int bitsPerSecond, int rateBufferBits);

    // The `video` payload of one encoded frame, or nothing when it must not be sent. `requireKey` says
    // a key frame was forced, so a delta frame cannot start a decodable stream.
    static std::optional<Bytes> videoPayload(const EncodedFrame& frame, bool requireKey);

  private:
    explicit H264Encoder(Send send);

    // When the frame inside the encoder was taken, and each step since, for the debug line of each sent
    // payload.
    struct InFlight {
        PixelBuffer::Times times;
        std::chrono::nanoseconds taken{0};
        std::chrono::steady_clock::time_point handedOver;
    };

    void output(bool requireKey, bool succeeded, const std::optional<EncodedFrame>& frame);
    void logSent(const EncodedFrame& frame);

    Send send_;
    std::unique_ptr<CompressionSession> session_;
    std::mutex lock_;
    bool isEncoding_ = false;
    bool needsKeyframe_ = true;
    // Written by `encode` when it takes a frame in, read by `output` for that frame.
    InFlight inFlight_;
    std::uint64_t sentFrames_ = 0;
};

}  // namespace halvex
