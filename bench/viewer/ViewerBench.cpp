// bench-viewer: the viewer window's picture path per frame (libavcodec decode, libswscale conversion and
// fit into the window's image, QPainter blit into the window-sized backing image) at 1280×800 and
// 1920×1080, on payloads from the host's own encoder; median and p99 of each, and the CPU per frame.
#include <sys/resource.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "app/media/H264Encoder.h"
#include "tools/viewer/VideoDecoder.h"
#include "tools/viewer/window/PictureScaler.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int frameCount = 300;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A desktop-like picture that changes each frame: a moving band of gradient over flat panels and text-like
// stripes, in NV12 as the capture delivers it.
std::shared_ptr<halvex::PixelBuffer> picture(int width, int height, int index) {
    auto buffer = std::make_shared<halvex::PixelBuffer>();
    buffer->width = width;
    buffer->height = height;
    buffer->luma.resize(std::size_t(width) * height);
    buffer->chroma.resize(std::size_t(width) * height / 2);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            bool band = (x + index * 8) % width < width / 4;
            bool stripe = (y / 4) % 4 == 0 && (x / 3) % 5 != 0 && y < height / 2;
            buffer->luma[std::size_t(y) * width + x] =
                static_cast<std::uint8_t>(band     ? 16 + (x + y + index) % 220
                                          : stripe ? 40
                                                   : 200);
        }
    }
    for (std::size_t at = 0; at < buffer->chroma.size(); at += 2) {
        buffer->chroma[at] = static_cast<std::uint8_t>(128 + (at / 2 + index) % 32);
        buffer->chroma[at + 1] = 128;
    }
    return buffer;
}

std::vector<halvex::Bytes> payloads(int width, int height) {
    std::vector<halvex::Bytes> encoded;
    std::mutex lock;
    std::condition_variable arrived;
    auto encoder = halvex::H264Encoder::make(width, height, [&](halvex::ByteView payload) {
        std::lock_guard guard(lock);
        encoded.emplace_back(payload.begin(), payload.end());
        arrived.notify_all();
        return true;
    });
    for (int index = 0; index < frameCount; ++index) {
        encoder->encode(picture(width, height, index), std::chrono::milliseconds(index * 1000 / 30));
        // One frame in the encoder at a time; a frame may come out later than the one after it goes in.
        std::unique_lock guard(lock);
        auto before = encoded.size();
        arrived.wait_for(guard, std::chrono::milliseconds(200), [&] { return encoded.size() > before; });
    }
    encoder->invalidate();
    std::lock_guard guard(lock);
    return encoded;
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, std::size_t(fraction * values.size()))];
}

void measure(int width, int height) {
    auto encoded = payloads(width, height);
    halvex::viewer::VideoDecoder decoder;
    halvex::viewer::PictureScaler scaler;
    // The window as big as the picture (full screen on a screen of its size), and a smaller one to fit.
    for (QSize area : {QSize(width, height), QSize(width * 3 / 4, height * 3 / 4 + 40)}) {
        QImage backing(area, QImage::Format_RGB32);
        std::vector<double> milliseconds;
        double cpuBefore = cpuSeconds();
        for (const auto& payload : encoded) {
            auto start = Clock::now();
            if (!decoder.decode(payload)) {
                continue;
            }
            auto image = scaler.scale(*decoder.picture(), area);
            QPainter painter(&backing);
            painter.drawImage(halvex::viewer::PictureScaler::fitted(image.size(), area).topLeft(), image);
            painter.end();
            milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        double cpu = cpuSeconds() - cpuBefore;
        std::printf(
            "%4dx%-4d in a %4dx%-4d window  frames %3zu  decode-and-show ms median %6.2f  p99 %6.2f  "
            "CPU ms per frame %6.2f  (%.0f%% of a core at 30 fps)\n",
            width, height, area.width(), area.height(), milliseconds.size(), percentile(milliseconds, 0.5),
            percentile(milliseconds, 0.99), 1000 * cpu / std::max<std::size_t>(milliseconds.size(), 1),
            100 * 30 * cpu / std::max<std::size_t>(milliseconds.size(), 1));
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    measure(1280, 800);
    measure(1920, 1080);
    return 0;
}
