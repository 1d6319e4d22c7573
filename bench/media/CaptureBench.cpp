// The screen pipeline (xcb capture, colour conversion, libx264, payload) at 1920×1080 with a moving
// picture: capture-to-payload latency of every payload and where it goes stage by stage, key frames,
// CPU per frame beside ffmpeg's x11grab with libx264 at the same settings in the same run, the picture's
// PSNR through the encoder, and the CPU of a nearly still screen (a clock) beside ffmpeg's.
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
#include <regex>
#include <sstream>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "app/media/H264Encoder.h"
#include "app/platform/DisplayStream.h"
#include "support/XvfbServer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr int width = 1920;
constexpr int height = 1080;
constexpr auto runTime = 10s;

double seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The cores this process may run on (two under `taskset -c 0,1`).
int cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
}

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * double(values.size())))];
}

// Repaints the root window 30 times a second. Moving: a gradient restored from a pixmap and a bar that
// moves across it. Clock: only a small box that changes once a second, as a desktop's clock does.
class Picture {
  public:
    enum class Kind { moving, clock };

    Picture() : connection_(xcb_connect(nullptr, nullptr)) {
        auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        root_ = screen->root;
        background_ = xcb_generate_id(connection_);
        xcb_create_pixmap(connection_, screen->root_depth, background_, root_, width, height);
        gc_ = xcb_generate_id(connection_);
        xcb_create_gc(connection_, gc_, root_, 0, nullptr);
        std::vector<std::uint8_t> rows(width * 40 * 4);
        for (int top = 0; top < height; top += 40) {
            for (int y = 0; y < 40; ++y) {
                for (int x = 0; x < width; ++x) {
                    std::uint8_t* p = &rows[(y * width + x) * 4];
                    p[0] = static_cast<std::uint8_t>(x * 255 / width);
                    p[1] = static_cast<std::uint8_t>((top + y) * 255 / height);
                    p[2] = static_cast<std::uint8_t>(((x / 60 + (top + y) / 60) % 2) ? 190 : 70);
                    p[3] = 0;
                }
            }
            xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, background_, gc_, width, 40, 0,
                          static_cast<std::int16_t>(top), 0, screen->root_depth, rows.size(), rows.data());
        }
        xcb_copy_area(connection_, background_, root_, gc_, 0, 0, 0, 0, width, height);
        xcb_flush(connection_);
    }
    ~Picture() {
        stop();
        xcb_disconnect(connection_);
    }

    void start(Kind kind) {
        running_ = true;
        thread_ = std::thread([this, kind] {
            int frame = 0;
            auto next = Clock::now();
            while (running_) {
                if (kind == Kind::moving) {
                    paintMoving(frame);
                } else if (frame % 30 == 0) {
                    paintClock(frame / 30);
                }
                free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
                ++frame;
                next += 33ms;
                std::this_thread::sleep_until(next);
            }
            cpu_ = threadCpuSeconds();
        });
    }
    // The painter's own CPU time, left out of the pipeline's figures.
    double stop() {
        if (thread_.joinable()) {
            running_ = false;
            thread_.join();
        }
        return cpu_;
    }

  private:
    void paintMoving(int frame) {
        xcb_copy_area(connection_, background_, root_, gc_, 0, 0, 0, 0, width, height);
        std::uint32_t colour = 0xE04020 + static_cast<std::uint32_t>(frame % 64);
        xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &colour);
        xcb_rectangle_t bar{static_cast<std::int16_t>((frame * 16) % (width - 200)), 100, 200, 880};
        xcb_poly_fill_rectangle(connection_, root_, gc_, 1, &bar);
    }
    void paintClock(int second) {
        std::uint32_t colour = 0x102030 + static_cast<std::uint32_t>(second % 8) * 0x181818;
        xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &colour);
        xcb_rectangle_t box{width - 160, 8, 150, 24};
        xcb_poly_fill_rectangle(connection_, root_, gc_, 1, &box);
    }

    xcb_connection_t* connection_;
    xcb_window_t root_;
    xcb_pixmap_t background_;
    xcb_gcontext_t gc_;
    std::atomic<bool> running_{false};
    double cpu_ = 0;
    std::thread thread_;
};

// The stages of one payload, in the order the frame passes them.
constexpr std::array stageNames{
    "damage notice to grab", "SHM grab",    "cursor composite", "colour conversion",
    "hand-off to encoder",   "x264 encode", "Annex B rewrite",  "payload and send"};

struct Payload {
    double latency = 0;
    std::array<double, stageNames.size()> stages{};
    bool key = false;
};

struct Figures {
    int offered = 0;
    double cpu = 0;
    std::vector<Payload> payloads;
};

// The platform session with every frame's own times recorded, so that no frame's figures are taken
// from another's.
class TimedSession : public halvex::CompressionSession {
  public:
    TimedSession(std::unique_ptr<halvex::CompressionSession> inner, Figures& figures, std::mutex& lock)
        : inner_(std::move(inner)), figures_(figures), lock_(lock) {}

    bool setProperties(const halvex::CompressionProperties& properties) override {
        return inner_->setProperties(properties);
    }
    bool prepareToEncodeFrames() override { return inner_->prepareToEncodeFrames(); }
    void invalidate() override { inner_->invalidate(); }
    bool encodeFrame(std::shared_ptr<const halvex::PixelBuffer> image, std::chrono::nanoseconds at,
                     bool forceKeyFrame, OutputHandler handler) override {
        auto handedOver = Clock::now();
        auto times = image->times;
        Clock::time_point taken{std::chrono::duration_cast<Clock::duration>(at)};
        return inner_->encodeFrame(std::move(image), at, forceKeyFrame,
                                   [this, handler = std::move(handler), times, taken, handedOver](
                                       bool succeeded, std::optional<halvex::EncodedFrame> frame) {
                                       auto rewritten = Clock::now();
                                       auto encoded = frame ? frame->encodedAt : rewritten;
                                       sent_.reset();
                                       handler(succeeded, std::move(frame));
                                       if (!sent_) {
                                           return;
                                       }
                                       Payload payload;
                                       payload.key = sentKey_;
                                       payload.latency = milliseconds(*sent_ - taken);
                                       payload.stages = {milliseconds(taken - times.noticed),
                                                         milliseconds(times.grabbed - taken),
                                                         milliseconds(times.composited - times.grabbed),
                                                         milliseconds(times.converted - times.composited),
                                                         milliseconds(handedOver - times.converted),
                                                         milliseconds(encoded - handedOver),
                                                         milliseconds(rewritten - encoded),
                                                         milliseconds(*sent_ - rewritten)};
                                       std::lock_guard guard(lock_);
                                       figures_.payloads.push_back(payload);
                                   });
    }

    // Called by the encoder's send, on the encoder's thread, inside the handler above.
    void sent(bool key) {
        sent_ = Clock::now();
        sentKey_ = key;
    }

  private:
    std::unique_ptr<halvex::CompressionSession> inner_;
    Figures& figures_;
    std::mutex& lock_;
    std::optional<Clock::time_point> sent_;
    bool sentKey_ = false;
};

// Runs our pipeline for `runTime`: display stream → encoder → payload.
Figures ours(Picture& picture, std::optional<Picture::Kind> kind) {
    boost::asio::io_context queue;
    auto work = boost::asio::make_work_guard(queue);
    std::thread queueThread([&] { queue.run(); });
    Figures figures;
    std::mutex lock;
    TimedSession* timed = nullptr;
    auto encoder = halvex::H264Encoder::make(
        width, height,
        [&](halvex::ByteView payload) {
            timed->sent(payload[0] == 1);
            return true;
        },
        [&](int w, int h) -> std::unique_ptr<halvex::CompressionSession> {
            auto session =
                std::make_unique<TimedSession>(halvex::makeCompressionSession(w, h), figures, lock);
            timed = session.get();
            return session;
        });
    auto stream = halvex::makeDisplayStream({0, {0, 0, width, height}}, {.width = width, .height = height});
    if (kind) {
        picture.start(*kind);
    }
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
    double painter = picture.stop();
    figures.cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore - painter;
    return figures;
}

struct Reference {
    int frames = 0;
    double cpu = 0;
};

// ffmpeg's x11grab and libx264 with the settings our encoder is held to.
Reference ffmpeg(const std::string& display, Picture& picture, Picture::Kind kind) {
    picture.start(kind);
    double before = cpuSeconds(RUSAGE_CHILDREN);
    std::string log = "/tmp/halvex-bench-ffmpeg-" + std::to_string(getpid()) + ".log";
    std::string command =
        "ffmpeg -nostdin -hide_banner -y -f x11grab -framerate 30 -video_size 1920x1080 -i " + display +
        " -t " + std::to_string(runTime.count()) +
        " -c:v libx264 -pix_fmt yuv420p -preset veryfast -tune zerolatency -profile:v baseline -b:v 4M -g 30"
        " -f null - 2>" +
        log;
    int status = std::system(command.c_str());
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

double squaredError(const std::uint8_t* a, int aStride, const std::uint8_t* b, int bStride, int w, int h,
                    int step = 1) {
    double sum = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double d = double(a[y * aStride + x * step]) - double(b[y * bStride + x]);
            sum += d * d;
        }
    }
    return sum;
}

// The moving picture's frames as captured, through the encoder at 30 frames per second and back
// through libavcodec's decoder: the PSNR over all three planes, averaged over the frames.
double psnr(Picture& picture) {
    constexpr int count = 60;
    std::vector<halvex::PixelBuffer> frames;
    std::mutex lock;
    boost::asio::io_context queue;
    auto work = boost::asio::make_work_guard(queue);
    std::thread queueThread([&] { queue.run(); });
    auto stream = halvex::makeDisplayStream({0, {0, 0, width, height}}, {.width = width, .height = height});
    picture.start(Picture::Kind::moving);
    std::promise<void> filled;
    stream->start(
        [&](halvex::VideoSample sample) {
            if (frames.size() < count) {
                frames.push_back(*sample.image);
                if (frames.size() == count) {
                    filled.set_value();
                }
            }
        },
        queue.get_executor(), [](std::exception_ptr) {});
    filled.get_future().wait_for(30s);
    boost::asio::post(queue, [&] { stream->stop(); });
    work.reset();
    queueThread.join();
    picture.stop();

    auto session = halvex::makeCompressionSession(width, height);
    session->setProperties({});
    session->prepareToEncodeFrames();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    decoder->flags |= AV_CODEC_FLAG_LOW_DELAY;
    avcodec_open2(decoder, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* decoded = av_frame_alloc();
    double total = 0;
    int measured = 0;
    for (std::size_t index = 0; index < frames.size(); ++index) {
        auto image = std::make_shared<halvex::PixelBuffer>(frames[index]);
        std::promise<std::optional<halvex::EncodedFrame>> result;
        session->encodeFrame(
            image, std::chrono::milliseconds(33 * index), index == 0,
            [&](bool, std::optional<halvex::EncodedFrame> frame) { result.set_value(frame); });
        auto frame = result.get_future().get();
        if (!frame || !frame->data) {
            continue;
        }
        auto bytes = annexB(*frame);
        av_new_packet(packet, static_cast<int>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), packet->data);
        if (avcodec_send_packet(decoder, packet) != 0 || avcodec_receive_frame(decoder, decoded) != 0) {
            av_packet_unref(packet);
            continue;
        }
        av_packet_unref(packet);
        const auto& original = frames[index];
        double error =
            squaredError(decoded->data[0], decoded->linesize[0], original.luma.data(), width, width, height) +
            squaredError(original.chroma.data(), width, decoded->data[1], decoded->linesize[1], width / 2,
                         height / 2, 2) +
            squaredError(original.chroma.data() + 1, width, decoded->data[2], decoded->linesize[2], width / 2,
                         height / 2, 2);
        double mse = error / (double(width) * height * 1.5);
        total += mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
        ++measured;
        av_frame_unref(decoded);
    }
    session->invalidate();
    av_frame_free(&decoded);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    return measured ? total / measured : 0;
}

void printStages(const Figures& figures) {
    std::printf("%-34s %8s %8s\n", "stage (ms, per payload)", "p50", "p99");
    for (std::size_t stage = 0; stage < stageNames.size(); ++stage) {
        std::vector<double> values;
        for (const auto& payload : figures.payloads) {
            values.push_back(payload.stages[stage]);
        }
        std::printf("  %-32s %8.2f %8.2f\n", stageNames[stage], percentile(values, 0.5),
                    percentile(values, 0.99));
    }
}

}  // namespace

int main() {
    halvex::test::XvfbServer xvfb(width, height);
    Picture picture;

    Figures moving = ours(picture, Picture::Kind::moving);
    Reference theirs = ffmpeg(xvfb.display(), picture, Picture::Kind::moving);
    double quality = psnr(picture);
    Figures clock = ours(picture, Picture::Kind::clock);
    Reference theirsClock = ffmpeg(xvfb.display(), picture, Picture::Kind::clock);

    std::vector<double> latencies;
    int keys = 0;
    for (const auto& payload : moving.payloads) {
        latencies.push_back(payload.latency);
        keys += payload.key ? 1 : 0;
    }
    auto frames = static_cast<int>(moving.payloads.size());
    double ourFrame = frames ? moving.cpu * 1000 / frames : 0;
    double theirFrame = theirs.frames ? theirs.cpu * 1000 / theirs.frames : 0;
    std::printf("moving picture 1920x1080, %lld s, %d cores     ours    ffmpeg   ratio ours/ffmpeg\n",
                static_cast<long long>(runTime.count()), cores());
    std::printf("frames encoded                        %8d  %8d\n", frames, theirs.frames);
    std::printf("frames offered by the capture         %8d\n", moving.offered);
    std::printf("key frames                            %8d            (%.1f per second)\n", keys,
                keys / double(runTime.count()));
    std::printf("CPU ms per frame                      %8.2f  %8.2f  %8.2f\n", ourFrame, theirFrame,
                theirFrame ? ourFrame / theirFrame : 0.0);
    std::printf("capture-to-payload p50 ms             %8.2f\n", percentile(latencies, 0.5));
    std::printf("capture-to-payload p99 ms             %8.2f\n", percentile(latencies, 0.99));
    std::printf("PSNR of the moving picture dB         %8.2f\n", quality);
    printStages(moving);
    double ourSecond = clock.cpu / double(runTime.count());
    double theirSecond = theirsClock.cpu / double(runTime.count());
    std::printf("clock on a still screen, %lld s             ours    ffmpeg   ratio ours/ffmpeg\n",
                static_cast<long long>(runTime.count()));
    std::printf("frames encoded                        %8zu  %8d\n", clock.payloads.size(),
                theirsClock.frames);
    std::printf("CPU ms per second                     %8.2f  %8.2f  %8.3f\n", ourSecond * 1000,
                theirSecond * 1000, theirSecond ? ourSecond / theirSecond : 0.0);
    return 0;
}
