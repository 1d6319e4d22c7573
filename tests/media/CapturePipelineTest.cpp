#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "app/base/Task.h"
#include "app/media/Capture.h"
#include "app/platform/linux/x11/X11Desktop.h"
#include "support/ChildProcess.h"
#include "support/PulseServer.h"
#include "support/TestCertificate.h"
#include "support/WaitUntil.h"
#include "support/XvfbServer.h"

namespace halvex {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr int screenWidth = 640;
constexpr int screenHeight = 480;

// A picture with gradients, hard edges and a bar at `offset`, as 32-bit BGRX rows.
std::vector<std::uint8_t> picture(int offset) {
    std::vector<std::uint8_t> pixels(screenWidth * screenHeight * 4);
    for (int y = 0; y < screenHeight; ++y) {
        for (int x = 0; x < screenWidth; ++x) {
            std::uint8_t* p = &pixels[(y * screenWidth + x) * 4];
            bool bar = x >= offset && x < offset + 80;
            p[0] = static_cast<std::uint8_t>(bar ? 240 : x * 255 / screenWidth);
            p[1] = static_cast<std::uint8_t>(bar ? 30 : y * 255 / screenHeight);
            p[2] = static_cast<std::uint8_t>(((x / 40 + y / 40) % 2) ? 200 : 60);
            p[3] = 0;
        }
    }
    return pixels;
}

// Draws straight onto the root window of the test's X server.
class Painter {
  public:
    Painter() : connection_(xcb_connect(nullptr, nullptr)) {
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        gc_ = xcb_generate_id(connection_);
        xcb_create_gc(connection_, gc_, screen_->root, 0, nullptr);
    }
    ~Painter() { xcb_disconnect(connection_); }

    void paint(const std::vector<std::uint8_t>& pixels) {
        // Row bands keep each request within the X request size.
        constexpr int band = 32;
        for (int y = 0; y < screenHeight; y += band) {
            xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, gc_, screenWidth, band, 0,
                          static_cast<std::int16_t>(y), 0, screen_->root_depth, screenWidth * band * 4,
                          &pixels[y * screenWidth * 4]);
        }
        free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

  private:
    xcb_connection_t* connection_;
    xcb_screen_t* screen_;
    xcb_gcontext_t gc_;
};

// A host wire and a viewer wire joined by TLS over loopback; the viewer keeps what it receives.
struct WirePair {
    explicit WirePair(asio::io_context& io) {
        asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
        asio::ip::tcp::socket client(io);
        client.connect(acceptor.local_endpoint());
        asio::ip::tcp::socket server = acceptor.accept();
        host = Wire::make(Wire::Stream(std::move(server), *test::TestCertificate::server()),
                          Wire::Side::server, io.get_executor());
        viewer = Wire::make(Wire::Stream(std::move(client), *test::TestCertificate::client()),
                            Wire::Side::client, io.get_executor());
        for (auto* wire : {&host, &viewer}) {
            (*wire)->onReady = [this] { ++ready; };
            (*wire)->onEnd = [](std::exception_ptr) {};
        }
        host->onPacket = [](Packet, Bytes) {};
        viewer->onPacket = [this](Packet kind, Bytes payload) {
            received.emplace_back(kind, std::move(payload));
        };
        host->start();
        viewer->start();
    }

    std::size_t count(Packet kind) const {
        return static_cast<std::size_t>(std::count_if(received.begin(), received.end(),
                                                      [kind](const auto& p) { return p.first == kind; }));
    }

    std::shared_ptr<Wire> host;
    std::shared_ptr<Wire> viewer;
    int ready = 0;
    std::vector<std::pair<Packet, Bytes>> received;
};

class CapturePipelineTest : public testing::Test {
  protected:
    X11Desktop desktop_;

    bool runUntil(const std::function<bool()>& done) { return test::runUntil(io, done, 10s); }

    // Runs `body` on the main executor to its end.
    void await(std::function<asio::awaitable<void>()> body) {
        auto task = Task::spawn(io.get_executor(), body(), "test");
        ASSERT_TRUE(runUntil([&] { return task.finished(); }));
    }

    std::unique_ptr<Capture> startCapture() {
        auto capture = std::make_unique<Capture>(
            desktop_, ShareableDisplay{0, {0, 0, screenWidth, screenHeight}}, wires.host,
            [](std::exception_ptr) {}, std::make_shared<VideoRate>());
        await([&]() -> asio::awaitable<void> {
            try {
                co_await capture->start();
            } catch (const std::exception& error) {
                ADD_FAILURE() << error.what();
            }
        });
        return capture;
    }

    void stop(Capture& capture) {
        await([&]() -> asio::awaitable<void> { co_await capture.stop(); });
    }

    test::XvfbServer xvfb{screenWidth, screenHeight};
    asio::io_context io;
    WirePair wires{io};
};

// Annex B rebuilt from one `video` payload: a key frame carries its parameter sets, every NAL unit gets
// a start code.
Bytes annexB(const Bytes& payload) {
    Bytes stream;
    auto append = [&](const std::uint8_t* unit, std::size_t size) {
        stream.insert(stream.end(), {0, 0, 0, 1});
        stream.insert(stream.end(), unit, unit + size);
    };
    {
        std::size_t offset = 1;
        if (payload[0] == 1) {
            for (int set = 0; set < 2; ++set) {
                std::size_t size = (payload[offset] << 8) | payload[offset + 1];
                append(&payload[offset + 2], size);
                offset += 2 + size;
            }
        }
        while (offset < payload.size()) {
            std::size_t size = (std::size_t(payload[offset]) << 24) | (payload[offset + 1] << 16) |
                               (payload[offset + 2] << 8) | payload[offset + 3];
            append(&payload[offset + 4], size);
            offset += 4 + size;
        }
        EXPECT_EQ(offset, payload.size());
    }
    return stream;
}

// Decodes one access unit per payload; the last picture as planar 4:2:0.
std::vector<std::uint8_t> decodeLast(const std::vector<Bytes>& payloads, int& frames) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<std::uint8_t> planes;
    frames = 0;
    auto drain = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            ++frames;
            planes.clear();
            for (int plane = 0; plane < 3; ++plane) {
                int width = plane ? frame->width / 2 : frame->width;
                int height = plane ? frame->height / 2 : frame->height;
                for (int y = 0; y < height; ++y) {
                    const std::uint8_t* row = frame->data[plane] + y * frame->linesize[plane];
                    planes.insert(planes.end(), row, row + width);
                }
            }
        }
    };
    for (const Bytes& payload : payloads) {
        Bytes unit = annexB(payload);
        packet->data = unit.data();
        packet->size = static_cast<int>(unit.size());
        avcodec_send_packet(context, packet);
        drain();
    }
    avcodec_send_packet(context, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return planes;
}

std::vector<std::uint8_t> planar420(const std::vector<std::uint8_t>& bgrx) {
    SwsContext* scaler = sws_getContext(screenWidth, screenHeight, AV_PIX_FMT_BGR0, screenWidth, screenHeight,
                                        AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    std::vector<std::uint8_t> planes(screenWidth * screenHeight * 3 / 2);
    const std::uint8_t* source[1] = {bgrx.data()};
    int sourceStride[1] = {screenWidth * 4};
    std::uint8_t* destination[3] = {planes.data(), planes.data() + screenWidth * screenHeight,
                                    planes.data() + screenWidth * screenHeight * 5 / 4};
    int destinationStride[3] = {screenWidth, screenWidth / 2, screenWidth / 2};
    sws_scale(scaler, source, sourceStride, 0, screenHeight, destination, destinationStride);
    sws_freeContext(scaler);
    return planes;
}

double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double squared = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        double difference = double(a[i]) - double(b[i]);
        squared += difference * difference;
    }
    double mean = squared / double(a.size());
    return mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
}

std::string probe(const Bytes& stream) {
    char path[] = "/tmp/halvex-video-XXXXXX";
    int fd = mkstemp(path);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    close(fd);
    std::string command = std::string(
                              "ffprobe -v error -f h264 -select_streams v:0 -show_entries "
                              "stream=codec_name,profile -of default=nw=1 ") +
                          path;
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) {
            output += buffer;
        }
        pclose(pipe);
    }
    std::remove(path);
    return output;
}

TEST_F(CapturePipelineTest, ScreenArrivesAsDecodableH264AndOnlyWhenItChanges) {
    ASSERT_TRUE(runUntil([&] { return wires.ready == 2; }));
    Painter painter;
    auto first = picture(100);
    painter.paint(first);
    auto capture = startCapture();
    EXPECT_EQ(capture->dimensions(), (CaptureDimensions{screenWidth, screenHeight}));

    ASSERT_TRUE(runUntil([&] { return wires.count(Packet::video) >= 1; }));
    // A still screen sends no second frame.
    test::runQuietPeriod(io, 400ms);
    EXPECT_EQ(wires.count(Packet::video), 1u) << "a still screen sent frames";

    std::vector<Bytes> payloads;
    for (auto& [kind, payload] : wires.received) {
        payloads.push_back(payload);
    }
    ASSERT_EQ(payloads[0][0], 1);
    int frames = 0;
    auto decoded = decodeLast(payloads, frames);
    EXPECT_EQ(frames, 1);
    ASSERT_EQ(decoded.size(), screenWidth * screenHeight * 3 / 2);
    EXPECT_GE(psnr(decoded, planar420(first)), 30.0);

    auto second = picture(400);
    painter.paint(second);
    ASSERT_TRUE(runUntil([&] { return wires.count(Packet::video) >= 2; }));
    // Everything the change sends arrives before the stop.
    test::runQuietPeriod(io, 200ms);
    stop(*capture);
    std::size_t afterStop = wires.received.size();
    painter.paint(first);
    // A change after the stop sends nothing.
    test::runQuietPeriod(io, 300ms);
    EXPECT_EQ(wires.received.size(), afterStop);

    payloads.clear();
    for (auto& [kind, payload] : wires.received) {
        payloads.push_back(payload);
    }
    Bytes stream;
    for (const Bytes& payload : payloads) {
        Bytes unit = annexB(payload);
        stream.insert(stream.end(), unit.begin(), unit.end());
    }
    decoded = decodeLast(payloads, frames);
    EXPECT_EQ(frames, static_cast<int>(payloads.size()));
    EXPECT_GE(psnr(decoded, planar420(second)), 30.0);
    std::string description = probe(stream);
    EXPECT_NE(description.find("codec_name=h264"), std::string::npos) << description;
    EXPECT_NE(description.find("profile=Constrained Baseline"), std::string::npos) << description;
}

// The dominant frequency of the left channel of interleaved float frames, from its zero crossings.
double leftFrequency(const Bytes& samples) {
    std::size_t frames = samples.size() / 8;
    int crossings = 0;
    std::size_t firstCrossing = 0, lastCrossing = 0;
    float previous = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        float value;
        std::memcpy(&value, &samples[i * 8], 4);
        if (i > 0 && previous < 0 && value >= 0) {
            if (crossings == 0) {
                firstCrossing = i;
            }
            lastCrossing = i;
            ++crossings;
        }
        previous = value;
    }
    return crossings < 2 ? 0 : (crossings - 1) * 48000.0 / double(lastCrossing - firstCrossing);
}

TEST_F(CapturePipelineTest, SystemAudioArrivesAsStereoFloatPayloads) {
    test::PulseServer pulse;
    ASSERT_TRUE(runUntil([&] { return wires.ready == 2; }));
    auto capture = startCapture();

    char path[] = "/tmp/halvex-sine-XXXXXX";
    int fd = mkstemp(path);
    std::vector<float> sine(48000 * 2 * 2);
    for (std::size_t i = 0; i < sine.size() / 2; ++i) {
        float value =
            0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * double(i) / 48000.0));
        sine[2 * i] = value;
        sine[2 * i + 1] = value;
    }
    ASSERT_EQ(write(fd, sine.data(), sine.size() * 4), static_cast<ssize_t>(sine.size() * 4));
    close(fd);
    test::ChildProcess player(
        {"pacat", "--playback", "--raw", "--format=float32le", "--rate=48000", "--channels=2", path});

    // Enough audio that the sine dominates whatever silence came before it.
    Bytes samples;
    ASSERT_TRUE(runUntil([&] {
        samples.clear();
        for (auto& [kind, payload] : wires.received) {
            if (kind == Packet::macAudio) {
                EXPECT_EQ(payload.size() % 8, 0u);
                EXPECT_LE(payload.size(), 32768u);
                samples.insert(samples.end(), payload.begin(), payload.end());
            }
        }
        float peak = 0;
        for (std::size_t i = 0; i + 4 <= samples.size(); i += 4) {
            float value;
            std::memcpy(&value, &samples[i], 4);
            peak = std::max(peak, std::fabs(value));
        }
        return peak > 0.4f && samples.size() >= 48000 * 8 / 2;
    }));
    stop(*capture);
    std::remove(path);
    double frequency = leftFrequency(samples);
    EXPECT_NEAR(frequency, 1000.0, 20.0);
}

}  // namespace
}  // namespace halvex
