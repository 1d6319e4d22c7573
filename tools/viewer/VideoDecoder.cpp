#include "tools/viewer/VideoDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <fstream>
#include <stdexcept>

namespace halvex::viewer {

namespace {

constexpr std::uint8_t startCode[] = {0, 0, 0, 1};
constexpr int decoderThreads = 4;

std::runtime_error malformed() {
    return std::runtime_error("the host sent a video packet in an unknown layout.");
}

std::size_t bigEndian(ByteView bytes, std::size_t at, std::size_t count) {
    if (at + count > bytes.size()) {
        throw malformed();
    }
    std::size_t value = 0;
    for (std::size_t index = 0; index < count; ++index) {
        value = value << 8 | bytes[at + index];
    }
    return value;
}

void appendUnit(Bytes& stream, ByteView bytes, std::size_t at, std::size_t size) {
    if (size == 0 || at + size > bytes.size()) {
        throw malformed();
    }
    stream.insert(stream.end(), std::begin(startCode), std::end(startCode));
    stream.insert(stream.end(), bytes.begin() + at, bytes.begin() + at + size);
}

}  // namespace

VideoDecoder::VideoDecoder()
    : context_(avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264))),
      frame_(av_frame_alloc()),
      last_(av_frame_alloc()),
      packet_(av_packet_alloc()) {
    if (context_) {
        // Each picture out as soon as its packet is in: the stream has no reordering, and frame threads
        // would hold a frame per thread. The host's slices decode side by side instead.
        context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        context_->thread_type = FF_THREAD_SLICE;
        context_->thread_count = decoderThreads;
    }
    if (!context_ || !frame_ || !last_ || !packet_ ||
        avcodec_open2(context_, avcodec_find_decoder(AV_CODEC_ID_H264), nullptr) < 0) {
        throw std::runtime_error("the H.264 decoder could not be opened.");
    }
}

VideoDecoder::~VideoDecoder() {
    av_packet_free(&packet_);
    av_frame_free(&last_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
}

Bytes VideoDecoder::annexB(ByteView payload) {
    if (payload.empty() || payload[0] > 1) {
        throw malformed();
    }
    Bytes stream;
    std::size_t at = 1;
    if (payload[0] == 1) {
        for (int set = 0; set < 2; ++set) {
            auto size = bigEndian(payload, at, 2);
            appendUnit(stream, payload, at + 2, size);
            at += 2 + size;
        }
    }
    while (at < payload.size()) {
        auto size = bigEndian(payload, at, 4);
        appendUnit(stream, payload, at + 4, size);
        at += 4 + size;
    }
    return stream;
}

bool VideoDecoder::decode(ByteView payload) {
    auto stream = annexB(payload);
    if (av_new_packet(packet_, static_cast<int>(stream.size())) < 0) {
        throw std::runtime_error("no memory for a video packet.");
    }
    std::copy(stream.begin(), stream.end(), packet_->data);
    bool pictured = false;
    if (avcodec_send_packet(context_, packet_) >= 0) {
        while (avcodec_receive_frame(context_, frame_) >= 0) {
            av_frame_unref(last_);
            av_frame_move_ref(last_, frame_);
            pictured = true;
        }
    }
    av_packet_unref(packet_);
    return pictured;
}

int VideoDecoder::width() const {
    return last_->width;
}
int VideoDecoder::height() const {
    return last_->height;
}

void VideoDecoder::savePng(const std::string& path) const {
    if (!last_->data[0]) {
        throw std::runtime_error("no picture was decoded, so there is no PNG to write.");
    }
    const auto* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    auto* png = codec ? avcodec_alloc_context3(codec) : nullptr;
    auto* rgb = av_frame_alloc();
    auto* packet = av_packet_alloc();
    bool written = false;
    if (png && rgb && packet) {
        png->width = last_->width;
        png->height = last_->height;
        png->pix_fmt = AV_PIX_FMT_RGB24;
        png->time_base = {1, 30};
        rgb->format = AV_PIX_FMT_RGB24;
        rgb->width = last_->width;
        rgb->height = last_->height;
        auto* scale = sws_getContext(last_->width, last_->height, static_cast<AVPixelFormat>(last_->format),
                                     last_->width, last_->height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr,
                                     nullptr, nullptr);
        if (scale && avcodec_open2(png, codec, nullptr) >= 0 && av_frame_get_buffer(rgb, 0) >= 0) {
            sws_scale(scale, last_->data, last_->linesize, 0, last_->height, rgb->data, rgb->linesize);
            if (avcodec_send_frame(png, rgb) >= 0 && avcodec_receive_packet(png, packet) >= 0) {
                std::ofstream out(path, std::ios::binary | std::ios::trunc);
                out.write(reinterpret_cast<const char*>(packet->data), packet->size);
                written = static_cast<bool>(out);
            }
        }
        sws_freeContext(scale);
    }
    av_packet_free(&packet);
    av_frame_free(&rgb);
    avcodec_free_context(&png);
    if (!written) {
        throw std::runtime_error("the PNG " + path + " could not be written.");
    }
}

}  // namespace halvex::viewer
