#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/base/Bytes.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace halvex::viewer {

// Decodes `video` payloads (key flag, parameter sets, length-prefixed NAL units) with libavcodec.
class VideoDecoder {
  public:
    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // True when the payload gave a picture; std::runtime_error when it is malformed.
    bool decode(ByteView payload);
    int width() const;
    int height() const;
    // The last picture, owned by the decoder until the next `decode`.
    const AVFrame* picture() const { return last_; }
    // Writes the last picture as a PNG; std::runtime_error when there is none or writing fails.
    void savePng(const std::string& path) const;

    // The payload rewritten as an Annex B byte stream.
    static Bytes annexB(ByteView payload);

  private:
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVFrame* last_ = nullptr;
    AVPacket* packet_ = nullptr;
};

}  // namespace halvex::viewer
