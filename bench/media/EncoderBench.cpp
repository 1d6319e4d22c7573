// bench-encoder: libx264 settings at our fixed 4 Mbit/s on 90 frames of a busy desktop (a panning picture
// behind scrolling text, captured and converted by our display stream): for each setting the encoder's
// time per frame (median and p99, which with one frame in flight is the latency it adds), CPU per frame,
// the largest frame beside the mean, and the PSNR of the decoded frames.
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "app/platform/linux/encoder/X264Settings.h"
#include "bench/media/MovingPicture.h"
#include "bench/media/SteppedCapture.h"
#include "support/XvfbServer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr int width = 1920;
constexpr int height = 1080;
constexpr int count = 90;

// RUSAGE_SELF sums the threads of this process, so the encoder's worker threads count too. The
// total runs from process start, so callers subtract two readings.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Takes its own copy because it sorts. The index is p times the size, rounded down: of 90 values,
// 0.5 picks index 45 and 0.99 picks 89, the largest. The clamp keeps p = 1 inside the array.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * double(values.size())))];
}

// The moving picture painted frame by frame and captured by our display stream, as the encoder gets it.
std::vector<halvex::PixelBuffer> frames() {
    halvex::bench::MovingPicture picture(width, height);
    halvex::bench::SteppedCapture capture(width, height, width, height);
    std::vector<halvex::PixelBuffer> captured;
    for (int index = 0; index < count; ++index) {
        // A frame that does not arrive in time is skipped, so fewer than `count` images may come
        // back; main prints the real number.
        if (auto frame = capture.frame(picture, index + 1)) {
            captured.push_back(*frame);
        }
    }
    return captured;
}

// One row of the table. An empty `tune` leaves that option unset, and `rateBuffer` false leaves
// the encoder with the average bit rate and no cap on peaks.
struct Setting {
    std::string name;
    std::string preset;
    std::string tune;
    // Added to the x264 parameters we always give (scenecut=0).
    std::string params;
    int threads = 4;
    bool rateBuffer = true;
};

// `times` holds milliseconds, one per packet; `cpu` is milliseconds per frame and `psnr` the mean
// in dB. The defaults stand when the encoder cannot be opened, and the row then prints as zeros.
struct Result {
    std::vector<double> times;
    double cpu = 0;
    double meanBytes = 0;
    double largestBytes = 0;
    double psnr = 0;
    int frames = 0;
};

double psnrOf(const AVFrame& decoded, const halvex::PixelBuffer& original) {
    double error = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The decoder may pad its rows, hence `linesize`, while the captured planes are packed
            // at exactly `width` bytes a row.
            double d = double(decoded.data[0][y * decoded.linesize[0] + x]) - original.luma[y * width + x];
            error += d * d;
        }
    }
    for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            for (int plane = 1; plane <= 2; ++plane) {
                // The decoder gives two separate chroma planes, the capture one plane of
                // interleaved pairs. Plane 1 is compared with the even byte of each pair and plane
                // 2 with the odd one.
                double d = double(decoded.data[plane][y * decoded.linesize[plane] + x]) -
                           original.chroma[y * width + 2 * x + plane - 1];
                error += d * d;
            }
        }
    }
    // 4:2:0 has one and a half samples per pixel: 1920 × 1080 × 1.5 = 3,110,400, the number of
    // squares summed above.
    double mse = error / (double(width) * height * 1.5);
    // Identical pictures would divide by zero, so they score 99. A mean squared error of 6.5 gives
    // about 40 dB.
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

// Opens a fresh encoder for each setting, feeds it the images at capture pace, then flushes it. A
// decoder beside it turns every packet back into a picture to compare with its source.
Result encode(const Setting& setting, const std::vector<halvex::PixelBuffer>& input) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_NV12;
    // Timestamps are in microseconds, which is why `pts` below advances by 33333 a frame.
    context->time_base = {1, 1000000};
    context->framerate = {30, 1};
    context->bit_rate = 4000000;
    if (setting.rateBuffer) {
        context->rc_max_rate = 4000000;
        // The size is in bits: the cap divided by n lets the buffer hold 1/n of a second of
        // stream.
        context->rc_buffer_size = 4000000 / halvex::X264Settings::rateBufferPerSecond;
    }
    // A key frame at least every 30 frames, so a run of 90 has later ones besides the first, and
    // these do count towards the largest frame.
    context->gop_size = 30;
    // Without B-frames packets leave in input order, which the pairing of decoded pictures with
    // `input` relies on.
    context->max_b_frames = 0;
    context->thread_count = setting.threads;
    av_opt_set(context->priv_data, "preset", setting.preset.c_str(), 0);
    // zerolatency would switch on sliced threads, so the frame-thread row leaves the tune empty
    // and turns lookahead off through its parameters instead.
    if (!setting.tune.empty()) {
        av_opt_set(context->priv_data, "tune", setting.tune.c_str(), 0);
    }
    av_opt_set(context->priv_data, "profile", halvex::X264Settings::profile, 0);
    av_opt_set_int(context->priv_data, "forced-idr", 1, 0);
    // The colon separates x264 options, so it is added only when the setting brings some of its
    // own.
    std::string params = halvex::X264Settings::params + (setting.params.empty() ? "" : ":" + setting.params);
    av_opt_set(context->priv_data, "x264-params", params.c_str(), 0);
    Result result;
    if (avcodec_open2(context, codec, nullptr) != 0) {
        avcodec_free_context(&context);
        return result;
    }
    const AVCodec* decoderCodec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* decoder = avcodec_alloc_context3(decoderCodec);
    // `drain` asks for one picture after each packet, so the decoder must not hold pictures back
    // for reordering.
    decoder->flags |= AV_CODEC_FLAG_LOW_DELAY;
    avcodec_open2(decoder, decoderCodec, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVFrame* decoded = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    double bytes = 0;
    double psnr = 0;
    std::size_t sent = 0;
    std::size_t decodedCount = 0;
    double cpu = 0;
    // Encoding alone is timed: the packets are decoded and compared once the clock has stopped.
    auto drain = [&](const Clock::time_point& started, double cpuBefore) {
        std::vector<AVPacket*> packets;
        while (avcodec_receive_packet(context, packet) == 0) {
            result.times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
            // The clone keeps the data alive after `packet` is unreferenced and reused for the
            // next receive.
            packets.push_back(av_packet_clone(packet));
            av_packet_unref(packet);
        }
        // Read before the loop below, so that decoding and the PSNR sums stay out of the encoder's
        // CPU.
        cpu += cpuSeconds() - cpuBefore;
        for (AVPacket* encoded : packets) {
            bytes += encoded->size;
            // The first frame, a key frame on every setting, is left out of the largest.
            if (result.frames > 0) {
                result.largestBytes = std::max(result.largestBytes, double(encoded->size));
            }
            ++result.frames;
            if (avcodec_send_packet(decoder, encoded) == 0 && avcodec_receive_frame(decoder, decoded) == 0) {
                // `decodedCount` pairs the nth decoded picture with the nth input, whichever call
                // to `drain` delivered it.
                psnr += psnrOf(*decoded, input[decodedCount++]);
                av_frame_unref(decoded);
            }
            av_packet_free(&encoded);
        }
    };
    for (const auto& image : input) {
        frame->format = AV_PIX_FMT_NV12;
        frame->width = width;
        frame->height = height;
        // The cast is needed because AVFrame's pointers are not const; the encoder does not write
        // through them. The frame has no reference-counted buffer, so sending it copies the image,
        // and that copy is part of the measured time.
        frame->data[0] = const_cast<std::uint8_t*>(image.luma.data());
        frame->linesize[0] = width;
        frame->data[1] = const_cast<std::uint8_t*>(image.chroma.data());
        frame->linesize[1] = width;
        frame->pts = static_cast<long long>(sent) * 33333;
        frame->pict_type = sent == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        ++sent;
        auto started = Clock::now();
        double cpuBefore = cpuSeconds();
        avcodec_send_frame(context, frame);
        drain(started, cpuBefore);
        // The capture's pace, so that frame threads have their real delay.
        std::this_thread::sleep_for(33ms - (Clock::now() - started));
    }
    double cpuBefore = cpuSeconds();
    // A null frame starts the flush: packets still held, as with frame threads, come out in this
    // last `drain`.
    avcodec_send_frame(context, nullptr);
    drain(Clock::now(), cpuBefore);
    // Seconds become milliseconds per frame; the minimum of 1 avoids dividing by zero when no
    // packet came.
    result.cpu = cpu * 1000 / double(std::max(result.frames, 1));
    result.meanBytes = bytes / double(std::max(result.frames, 1));
    result.psnr = decodedCount ? psnr / double(decodedCount) : 0;
    av_packet_free(&packet);
    av_frame_free(&decoded);
    av_frame_free(&frame);
    avcodec_free_context(&decoder);
    avcodec_free_context(&context);
    return result;
}

}  // namespace

int main() {
    av_log_set_level(AV_LOG_ERROR);
    // Must be up before `frames`, whose painter connects to the default display and throws when
    // there is none.
    halvex::test::XvfbServer xvfb(width, height);
    // Captured once and shared by all settings, so the rows differ by encoder and not by picture.
    auto input = frames();
    // The load average goes into the heading because other work on the machine shifts the times.
    std::ifstream loadFile("/proc/loadavg");
    std::string load;
    std::getline(loadFile, load);
    std::printf(
        "libx264 at 4 Mbit/s, baseline, 1920x1080, %zu frames of a moving desktop at 30 a second, load %s\n",
        input.size(), load.c_str());
    std::printf("%-44s %10s %10s %9s %9s %9s %7s\n", "setting", "encode p50", "p99 ms", "CPU ms", "mean kB",
                "max kB*", "PSNR");
    // The first row takes preset, tune and threads from X264Settings; the others spell theirs out,
    // so a change there does not move them. Profile and base parameters come from X264Settings for
    // every row.
    const std::vector<Setting> settings{
        {"ultrafast zerolatency, 4 slice threads (ours)", halvex::X264Settings::preset,
         halvex::X264Settings::tune, "", halvex::X264Settings::threads, true},
        {"  2 slice threads", "ultrafast", "zerolatency", "", 2, true},
        {"  1 thread", "ultrafast", "zerolatency", "", 1, true},
        {"  8 slice threads", "ultrafast", "zerolatency", "", 8, true},
        {"  4 frame threads (no sliced-threads)", "ultrafast", "", "rc-lookahead=0:sync-lookahead=0", 4,
         true},
        {"  no rate buffer", "ultrafast", "zerolatency", "", 4, false},
        {"  aq-mode=1", "ultrafast", "zerolatency", "aq-mode=1", 4, true},
        {"  intra-refresh", "ultrafast", "zerolatency", "intra-refresh=1", 4, true},
        {"superfast zerolatency, 4 slice threads", "superfast", "zerolatency", "", 4, true},
        {"veryfast zerolatency, 4 slice threads", "veryfast", "zerolatency", "", 4, true},
        {"veryfast zerolatency, aq-mode=0", "veryfast", "zerolatency", "aq-mode=0", 4, true},
    };
    std::printf("(* the largest frame after the first, which is a key frame on every setting)\n");
    for (const auto& setting : settings) {
        // Settings run one after another, since the CPU reading covers the whole process and
        // parallel runs would mix.
        auto result = encode(setting, input);
        std::printf("%-44s %10.2f %10.2f %9.2f %9.1f %9.1f %7.2f\n", setting.name.c_str(),
                    percentile(result.times, 0.5), percentile(result.times, 0.99), result.cpu,
                    result.meanBytes / 1000, result.largestBytes / 1000, result.psnr);
    }
    return 0;
}
