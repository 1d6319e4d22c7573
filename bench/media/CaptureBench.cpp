// bench-capture: the screen pipeline (xcb capture, colour conversion, libx264, payload) while a busy
// desktop moves (a panning picture behind scrolling text, repainted by a double-buffered client), beside
// ffmpeg's x11grab with libx264 at our settings, run in turns in the same run. The headline is the
// latency a user sees, from the damage notice of a change to its payload, with the stages of the same
// frames; then CPU per frame against ffmpeg's, the picture's PSNR through both encoders at the same
// content and bit rate, the pacing of sources of every rate, and a 3840×2160 screen scaled to 1080p
// beside ffmpeg scaling with its area filter.
#include <sched.h>
#include <sys/resource.h>
#include <xcb/xcb.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <numeric>
#include <regex>
#include <sstream>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "app/media/H264Encoder.h"
#include "app/platform/DisplayStream.h"
#include "app/platform/linux/encoder/X264Settings.h"
#include "app/platform/linux/x11/X11Desktop.h"
#include "bench/media/MovingPicture.h"
#include "bench/media/SteppedCapture.h"
#include "bench/media/TimedSession.h"
#include "support/XvfbServer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using halvex::bench::MovingPicture;
using halvex::bench::Payload;
using halvex::bench::payloadStages;
constexpr int width = 1920;
constexpr int height = 1080;
constexpr auto runTime = 10s;
constexpr int rounds = 3;
// A screen that changes 30 times a second, as a video, a scrolled page or a game does.
constexpr auto thirtyHertz = std::chrono::nanoseconds(1000000000 / 30);

// ffmpeg's encoder with exactly the settings our compression session gives libx264.
std::string anchorEncoderOptions() {
    using halvex::X264Settings;
    halvex::CompressionProperties properties;
    auto rate = std::to_string(properties.averageBitRate / 1000) + "k";
    auto buffer = std::to_string(properties.averageBitRate / X264Settings::rateBufferPerSecond / 1000) + "k";
    auto interval = properties.expectedFrameRate * properties.maxKeyFrameIntervalDuration.count();
    return std::string("-c:v libx264 -pix_fmt nv12 -preset ") + X264Settings::preset + " -tune " +
           X264Settings::tune + " -profile:v " + X264Settings::profile + " -b:v " + rate + " -maxrate " +
           rate + " -bufsize " + buffer + " -g " + std::to_string(interval) + " -threads " +
           std::to_string(X264Settings::threads) + " -x264-params " + X264Settings::params;
}

const std::string anchorEncoder = anchorEncoderOptions();

double seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The cores this process may run on (two under `taskset -c 0,1`).
int cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * double(values.size())))];
}

struct Figures {
    int offered = 0;
    int changes = 0;
    double cpu = 0;
    std::vector<Payload> payloads;
};

// Runs our pipeline for `runTime` on a screen of `source` pixels captured at 1920 wide: display stream →
// encoder → payload, with the picture repainted every `period`.
Figures ours(MovingPicture& picture, Clock::duration period, int sourceWidth, int sourceHeight) {
    int frameWidth = std::min(width, sourceWidth);
    int frameHeight = sourceHeight * frameWidth / sourceWidth;
    boost::asio::io_context queue;
    auto work = boost::asio::make_work_guard(queue);
    std::thread queueThread([&] { queue.run(); });
    Figures figures;
    halvex::bench::Payloads payloads;
    auto encoder = halvex::bench::timedEncoder(frameWidth, frameHeight, payloads);
    auto stream = halvex::X11Desktop().displayStream({0, {0, 0, double(sourceWidth), double(sourceHeight)}},
                                                     {.width = frameWidth, .height = frameHeight});
    picture.start(period);
    double cpuBefore = cpuSeconds(RUSAGE_SELF);
    stream->start(
        [&](halvex::VideoSample sample) {
            ++figures.offered;
            encoder->encode(sample.image, sample.presentationTime);
        },
        queue.get_executor(), [](std::exception_ptr) { std::fprintf(stderr, "stream failed\n"); });
    std::this_thread::sleep_for(runTime);
    boost::asio::post(queue, [&] {
        stream->stop();
        encoder->invalidate();
    });
    work.reset();
    queueThread.join();
    figures.changes = static_cast<int>(picture.stop().size());
    figures.payloads = std::move(payloads.list);
    figures.cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore - picture.cpu();
    return figures;
}

struct Reference {
    int frames = 0;
    double cpu = 0;
};

// The ffmpeg command that grabs a screen of `source` pixels as we do and encodes it as we do, scaled to
// 1920 wide with its area filter where the screen is larger.
std::string anchorCommand(const std::string& display, int sourceWidth, int sourceHeight,
                          const std::string& log) {
    std::string scale = sourceWidth > width ? " -vf scale=1920:-2 -sws_flags area" : "";
    return "ffmpeg -nostdin -hide_banner -y -f x11grab -framerate 30 -video_size " +
           std::to_string(sourceWidth) + "x" + std::to_string(sourceHeight) + " -i " + display + " -t " +
           std::to_string(runTime.count()) + scale + " " + anchorEncoder + " -f null - 2>" + log;
}

Reference ffmpeg(const std::string& display, MovingPicture& picture, int sourceWidth, int sourceHeight) {
    picture.start(thirtyHertz);
    double before = cpuSeconds(RUSAGE_CHILDREN);
    std::string log = "/tmp/halvex-bench-ffmpeg-" + std::to_string(getpid()) + ".log";
    int status = std::system(anchorCommand(display, sourceWidth, sourceHeight, log).c_str());
    Reference figures;
    figures.cpu = cpuSeconds(RUSAGE_CHILDREN) - before;
    picture.stop();
    std::ifstream file(log);
    std::stringstream text;
    text << file.rdbuf();
    std::string all = text.str();
    std::regex frame(R"(frame=\s*(\d+))");
    for (auto it = std::sregex_iterator(all.begin(), all.end(), frame); it != std::sregex_iterator(); ++it) {
        figures.frames = std::stoi((*it)[1]);
    }
    if (status != 0) {
        std::fprintf(stderr, "ffmpeg failed (%d)\n", status);
    }
    std::remove(log.c_str());
    return figures;
}

// Annex B for the decoder from one encoded frame: the parameter sets of a key frame, then the frame's
// length-prefixed NAL units, each behind a start code.
halvex::Bytes annexB(const halvex::EncodedFrame& frame) {
    halvex::Bytes stream;
    auto unit = [&](halvex::ByteView bytes) {
        stream.insert(stream.end(), {0, 0, 0, 1});
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    };
    if (!frame.notSync.value_or(false) && frame.formatDescription) {
        for (const auto& set : frame.formatDescription->parameterSets) {
            unit(set);
        }
    }
    const halvex::Bytes& data = *frame.data;
    for (std::size_t at = 0; at + 4 <= data.size();) {
        std::size_t size = std::size_t(data[at]) << 24 | std::size_t(data[at + 1]) << 16 |
                           std::size_t(data[at + 2]) << 8 | data[at + 3];
        unit(halvex::ByteView(data).subspan(at + 4, size));
        at += 4 + size;
    }
    return stream;
}

// A 4:2:0 picture in three planes.
struct Planar {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> planes;
};

double psnrOf(const AVFrame& decoded, const Planar& reference) {
    double error = 0;
    const std::uint8_t* plane = reference.planes.data();
    for (int index = 0; index < 3; ++index) {
        int w = index ? reference.width / 2 : reference.width;
        int h = index ? reference.height / 2 : reference.height;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                double d =
                    double(decoded.data[index][y * decoded.linesize[index] + x]) - double(plane[y * w + x]);
                error += d * d;
            }
        }
        plane += std::ptrdiff_t(w) * h;
    }
    double mse = error / (double(reference.width) * reference.height * 1.5);
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

// An H.264 decoder of Annex B, fed whole frames or a stream in pieces, giving every picture to `each`.
class Decoder {
  public:
    Decoder()
        : codec_(avcodec_find_decoder(AV_CODEC_ID_H264)),
          parser_(av_parser_init(AV_CODEC_ID_H264)),
          context_(avcodec_alloc_context3(codec_)),
          packet_(av_packet_alloc()),
          frame_(av_frame_alloc()) {
        context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        avcodec_open2(context_, codec_, nullptr);
    }
    ~Decoder() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
        av_parser_close(parser_);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // One whole frame, decoded at once.
    template <typename Each>
    void decodeFrame(const std::uint8_t* data, std::size_t size, Each each) {
        // Copied, as the decoder reads a little past the end of its packets.
        av_new_packet(packet_, int(size));
        std::copy_n(data, size, packet_->data);
        send(each);
        av_packet_unref(packet_);
    }

    template <typename Each>
    void decode(const std::uint8_t* data, std::size_t size, Each each) {
        // The parser keeps the last unit until it sees the next one begin, or until it is flushed.
        do {
            std::uint8_t* unit = nullptr;
            int unitSize = 0;
            int used = av_parser_parse2(parser_, context_, &unit, &unitSize, data, int(size), AV_NOPTS_VALUE,
                                        AV_NOPTS_VALUE, 0);
            data += used;
            size -= std::size_t(used);
            if (unitSize > 0) {
                packet_->data = unit;
                packet_->size = unitSize;
                send(each);
            }
        } while (size > 0);
    }

  private:
    template <typename Each>
    void send(Each each) {
        avcodec_send_packet(context_, packet_);
        while (avcodec_receive_frame(context_, frame_) == 0) {
            each(*frame_);
            av_frame_unref(frame_);
        }
    }

    const AVCodec* codec_;
    AVCodecParserContext* parser_;
    AVCodecContext* context_;
    AVPacket* packet_;
    AVFrame* frame_;
};

struct Quality {
    double ours = 0;
    double theirs = 0;
};

// The picture painted one frame at a time, 60 frames: each is captured, converted and encoded by our
// pipeline; the same screen, read back from the server, goes through ffmpeg at the anchor's settings
// from raw BGRX (its own conversion, and its area filter where it scales). Both streams are decoded and
// compared with the screen converted by libswscale at its most exact (area filter, accurate rounding).
Quality psnr(MovingPicture& picture, int sourceWidth, int sourceHeight) {
    constexpr int count = 60;
    int frameWidth = std::min(width, sourceWidth);
    int frameHeight = sourceHeight * frameWidth / sourceWidth;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    SwsContext* exact =
        sws_getContext(sourceWidth, sourceHeight, AV_PIX_FMT_BGR0, frameWidth, frameHeight,
                       AV_PIX_FMT_YUV420P, SWS_AREA | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    std::string output = "/tmp/halvex-bench-ffmpeg-" + std::to_string(getpid()) + ".h264";
    std::string scale = sourceWidth > width ? " -vf scale=1920:-2 -sws_flags area" : "";
    std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f rawvideo -pix_fmt bgr0 -video_size " +
        std::to_string(sourceWidth) + "x" + std::to_string(sourceHeight) + " -framerate 30 -i -" + scale +
        " " + anchorEncoder + " -f h264 " + output;
    FILE* theirs = popen(command.c_str(), "w");

    halvex::bench::SteppedCapture capture(sourceWidth, sourceHeight, frameWidth, frameHeight);
    auto session = halvex::makeCompressionSession(frameWidth, frameHeight);
    session->setProperties({});
    session->prepareToEncodeFrames();
    Decoder ourDecoder;
    std::vector<Planar> references;
    std::vector<double> ourScores;
    for (int index = 0; index < count; ++index) {
        auto frame = capture.frame(picture, index + 1);
        auto* image =
            xcb_get_image_reply(connection,
                                xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0,
                                              std::uint16_t(sourceWidth), std::uint16_t(sourceHeight), ~0u),
                                nullptr);
        if (!frame || !image) {
            std::free(image);
            continue;
        }
        const std::uint8_t* bgrx = xcb_get_image_data(image);
        std::fwrite(bgrx, 1, std::size_t(sourceWidth) * sourceHeight * 4, theirs);
        Planar reference{frameWidth, frameHeight,
                         std::vector<std::uint8_t>(std::size_t(frameWidth) * frameHeight * 3 / 2)};
        const std::uint8_t* source[1] = {bgrx};
        int sourceStride[1] = {sourceWidth * 4};
        std::uint8_t* planes[3] = {
            reference.planes.data(), reference.planes.data() + std::ptrdiff_t(frameWidth) * frameHeight,
            reference.planes.data() + std::ptrdiff_t(frameWidth) * frameHeight * 5 / 4};
        int strides[3] = {frameWidth, frameWidth / 2, frameWidth / 2};
        sws_scale(exact, source, sourceStride, 0, sourceHeight, planes, strides);
        std::free(image);
        std::promise<std::optional<halvex::EncodedFrame>> result;
        session->encodeFrame(
            std::make_shared<halvex::PixelBuffer>(*frame), std::chrono::milliseconds(33 * index), index == 0,
            [&](bool, std::optional<halvex::EncodedFrame> encoded) { result.set_value(std::move(encoded)); });
        auto encoded = result.get_future().get();
        if (encoded && encoded->data) {
            auto bytes = annexB(*encoded);
            ourDecoder.decodeFrame(bytes.data(), bytes.size(), [&](const AVFrame& decoded) {
                ourScores.push_back(psnrOf(decoded, reference));
            });
        }
        references.push_back(std::move(reference));
    }
    session->invalidate();
    pclose(theirs);
    sws_freeContext(exact);
    xcb_disconnect(connection);

    std::ifstream file(output, std::ios::binary);
    std::vector<std::uint8_t> stream264((std::istreambuf_iterator<char>(file)), {});
    std::remove(output.c_str());
    std::vector<double> theirScores;
    Decoder theirDecoder;
    auto score = [&](const AVFrame& decoded) {
        if (theirScores.size() < references.size()) {
            theirScores.push_back(psnrOf(decoded, references[theirScores.size()]));
        }
    };
    theirDecoder.decode(stream264.data(), stream264.size(), score);
    theirDecoder.decode(nullptr, 0, score);
    auto mean = [](const std::vector<double>& values) {
        return values.empty() ? 0.0
                              : std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
    };
    return {mean(ourScores), mean(theirScores)};
}

void printStages(const Figures& figures) {
    std::printf("%-36s %8s %8s\n", "  stage of the same frames (ms)", "p50", "p99");
    for (std::size_t stage = 0; stage < payloadStages.size(); ++stage) {
        std::vector<double> values;
        for (const auto& payload : figures.payloads) {
            values.push_back(payload.stages[stage]);
        }
        std::printf("    %-32s %8.2f %8.2f\n", payloadStages[stage], percentile(values, 0.5),
                    percentile(values, 0.99));
    }
}

std::vector<double> latencies(const Figures& figures) {
    std::vector<double> values;
    for (const auto& payload : figures.payloads) {
        values.push_back(payload.latency);
    }
    return values;
}

double median(std::vector<double> values) {
    return percentile(std::move(values), 0.5);
}

std::string load() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return "load average " + one + " " + five + " " + fifteen;
}

// Our pipeline and ffmpeg in turns on the same screen; our figures from all our runs together, CPU per
// frame as the median of each side's runs.
void compare(const std::string& title, const std::string& display, MovingPicture& picture, int sourceWidth,
             int sourceHeight, int count) {
    Figures all;
    std::vector<double> ourCpu, theirCpu;
    int ourFrames = 0, theirFrames = 0;
    for (int round = 0; round < count; ++round) {
        auto figures = ours(picture, thirtyHertz, sourceWidth, sourceHeight);
        auto reference = ffmpeg(display, picture, sourceWidth, sourceHeight);
        if (!figures.payloads.empty()) {
            ourCpu.push_back(figures.cpu * 1000 / double(figures.payloads.size()));
        }
        if (reference.frames) {
            theirCpu.push_back(reference.cpu * 1000 / reference.frames);
        }
        ourFrames += int(figures.payloads.size());
        theirFrames += reference.frames;
        all.payloads.insert(all.payloads.end(), figures.payloads.begin(), figures.payloads.end());
        all.changes += figures.changes;
    }
    int keys =
        int(std::count_if(all.payloads.begin(), all.payloads.end(), [](const Payload& p) { return p.key; }));
    auto values = latencies(all);
    double ourFrame = median(ourCpu), theirFrame = median(theirCpu);
    std::printf("%s, screen changing 30 times a second, %d x %lld s in turns, %d cores, %s\n", title.c_str(),
                count, static_cast<long long>(runTime.count()), cores(), load().c_str());
    std::printf("  anchor: %s\n", anchorCommand(display, sourceWidth, sourceHeight, "LOG").c_str());
    std::printf("  %-40s %8s %8s %8s\n", "", "ours", "ffmpeg", "ratio");
    std::printf("  %-40s %8d %8d\n", "frames encoded", ourFrames, theirFrames);
    std::printf("  %-40s %8d\n", "screen changes", all.changes);
    std::printf("  %-40s %8d\n", "key frames", keys);
    std::printf("  %-40s %8.2f %8.2f %8.2f\n", "CPU ms per frame (median of runs)", ourFrame, theirFrame,
                theirFrame ? ourFrame / theirFrame : 0.0);
    std::printf("  %-40s %8.2f\n", "damage notice to payload p50 ms", percentile(values, 0.5));
    std::printf("  %-40s %8.2f\n", "damage notice to payload p99 ms", percentile(values, 0.99));
    printStages(all);
    std::printf(
        "headline: %s, damage notice to payload p50 / p99 ms | %.2f / %.2f | (ffmpeg has no notice) | -\n",
        title.c_str(), percentile(values, 0.5), percentile(values, 0.99));
    std::printf("headline: %s, CPU ms per frame | %.2f | ffmpeg %.2f | %.2f\n", title.c_str(), ourFrame,
                theirFrame, theirFrame ? ourFrame / theirFrame : 0.0);
}

// Sources of every rate through our pipeline alone: how often a change waits, and for how long.
void sources(MovingPicture& picture) {
    struct Source {
        const char* name;
        Clock::duration period;
    };
    std::printf(
        "pacing by source, %lld s each      changes   frames   frames/s  notice-to-grab p50/p99  "
        "notice-to-payload p50/p99 ms\n",
        static_cast<long long>(runTime.count()));
    for (auto [name, period] :
         {Source{"still (one change)", Clock::duration::zero()}, Source{"1 Hz", 1s},
          Source{"24 Hz", std::chrono::nanoseconds(1000000000 / 24)}, Source{"30 Hz", thirtyHertz},
          Source{"60 Hz", std::chrono::nanoseconds(1000000000 / 60)},
          Source{"bursts: 5 in 10 ms, 2 a second", -std::chrono::milliseconds(500)}}) {
        Figures figures;
        if (period < Clock::duration::zero()) {
            // Bursts are painted here, five quick frames every half second.
            std::atomic<bool> running = true;
            std::thread bursts([&] {
                for (int number = 0; running; number += 5) {
                    for (int k = 0; k < 5; ++k) {
                        picture.paint(number + k);
                        std::this_thread::sleep_for(2ms);
                    }
                    ++figures.changes;
                    std::this_thread::sleep_for(490ms);
                }
            });
            auto measured = ours(picture, Clock::duration::zero(), width, height);
            running = false;
            bursts.join();
            figures.payloads = std::move(measured.payloads);
            figures.changes *= 5;
        } else {
            figures = ours(picture, period, width, height);
        }
        std::vector<double> waits;
        for (const auto& payload : figures.payloads) {
            waits.push_back(payload.stages[0]);
        }
        auto values = latencies(figures);
        std::printf("  %-32s %8d %8zu %10.1f %11.2f / %-8.2f %12.2f / %.2f\n", name, figures.changes,
                    figures.payloads.size(), double(figures.payloads.size()) / double(runTime.count()),
                    percentile(waits, 0.5), percentile(waits, 0.99), percentile(values, 0.5),
                    percentile(values, 0.99));
    }
}

}  // namespace

int main() {
    {
        halvex::test::XvfbServer xvfb(width, height);
        MovingPicture picture(width, height);
        compare("1920x1080", xvfb.display(), picture, width, height, rounds);
        auto quality = psnr(picture, width, height);
        std::printf("headline: 1920x1080, PSNR dB at 4 Mbit/s | %.2f | ffmpeg %.2f | %+.2f dB\n",
                    quality.ours, quality.theirs, quality.ours - quality.theirs);
        sources(picture);
    }
    {
        halvex::test::XvfbServer xvfb(3840, 2160);
        MovingPicture picture(3840, 2160);
        compare("3840x2160 scaled to 1920x1080", xvfb.display(), picture, 3840, 2160, 2);
        auto quality = psnr(picture, 3840, 2160);
        std::printf(
            "headline: 3840x2160 scaled to 1920x1080, PSNR dB at 4 Mbit/s | %.2f | ffmpeg area filter %.2f | "
            "%+.2f dB\n",
            quality.ours, quality.theirs, quality.ours - quality.theirs);
    }
    return 0;
}
