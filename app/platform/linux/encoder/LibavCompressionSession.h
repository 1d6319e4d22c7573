#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/platform/CompressionSession.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace halvex {

// libx264 through libavcodec. Frames are encoded on the session's own output thread, which also runs
// the output handlers. The Annex B output is rewritten as 4-byte length-prefixed NAL units, with the
// parameter sets moved out of key frames into the format description.
class LibavCompressionSession : public CompressionSession {
  public:
    LibavCompressionSession(const AVCodec* codec, AVCodecContext* context, int width, int height);
    ~LibavCompressionSession() override;

    bool setProperties(const CompressionProperties& properties) override;
    bool prepareToEncodeFrames() override;
    bool encodeFrame(std::shared_ptr<const PixelBuffer> image, std::chrono::nanoseconds at,
                     bool forceKeyFrame, OutputHandler handler) override;
    void setAverageBitRate(int bitsPerSecond, int rateBufferBits) override;
    void invalidate() override;

  private:
    struct Job {
        std::shared_ptr<const PixelBuffer> image;
        std::chrono::nanoseconds at;
        bool forceKeyFrame;
        OutputHandler handler;
    };

    // `alive` turns false when the session was destroyed from inside a handler on the output thread.
    void run(const std::atomic<bool>& alive);
    void encode(Job& job);
    std::optional<EncodedFrame> receive();
    // Sets the context's rates; on the output thread once the session runs.
    void applyBitRate(int bitsPerSecond, int rateBufferBits);

    const AVCodec* codec_;
    AVCodecContext* context_;
    AVFrame* frame_;
    AVPacket* packet_;
    int width_;
    int height_;
    std::optional<H264FormatDescription> formatDescription_;
    long long lastPts_ = -1;
    std::mutex lock_;
    std::condition_variable wake_;
    std::optional<Job> pending_;
    // Taken by the output thread before its next frame; libx264's wrapper reconfigures the encoder when the
    // context's rates differ from those it runs with.
    struct Rates {
        int bitsPerSecond;
        int rateBufferBits;
    };
    std::optional<Rates> requestedRates_;
    bool prepared_ = false;
    bool invalidated_ = false;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    std::thread thread_;
};

}  // namespace halvex
