#include "app/platform/linux/video/FrameConverter.h"

#include <libyuv/convert.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>
#include <sched.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <latch>
#include <utility>

namespace halvex {

namespace {

// Rows scaled and converted in one go: a band of 1920 packed pixels stays within a core's second-level
// cache between the two steps.
constexpr int cachedRows = 32;
// Above this many source pixels a second thread more than pays for its hand-over.
constexpr long long splitPixels = 1920LL * 1080;

bool severalCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 1;
}

}  // namespace

FrameConverter::FrameConverter(int sourceWidth, int sourceHeight, int width, int height, Order order)
    : sourceWidth_(sourceWidth),
      sourceHeight_(sourceHeight),
      width_(width),
      height_(height),
      order_(order),
      scaling_(sourceWidth == width && sourceHeight == height           ? Scaling::none
               : sourceWidth == 2 * width && sourceHeight == 2 * height ? Scaling::half
                                                                        : Scaling::planes) {
    if (scaling_ == Scaling::half) {
        staged_.resize(static_cast<std::size_t>(width) * height * 4);
    } else if (scaling_ == Scaling::planes) {
        // Chroma rounded up, so that an odd source size keeps its last row and column; then the target's
        // two chroma planes before they are interleaved.
        auto chroma = static_cast<std::size_t>((sourceWidth + 1) / 2) *
                      static_cast<std::size_t>((sourceHeight + 1) / 2);
        staged_.resize(static_cast<std::size_t>(sourceWidth) * sourceHeight + 2 * chroma +
                       static_cast<std::size_t>(width) * height / 2);
    }
    if (static_cast<long long>(sourceWidth) * sourceHeight > splitPixels && severalCores()) {
        helper_.emplace(1);
    }
}

void FrameConverter::convert(const std::uint8_t* source, int stride, PixelBuffer& target) {
    convertRows(source, stride, 0, sourceHeight_, target);
}

int FrameConverter::bandRows() const {
    // A band of the target holds whole rows of chroma: two rows, four source rows when halving.
    switch (scaling_) {
        case Scaling::none:
            return 2;
        case Scaling::half:
            return 4;
        case Scaling::planes:
            break;
    }
    return sourceHeight_;
}

void FrameConverter::convertRows(const std::uint8_t* source, int stride, int first, int end,
                                 PixelBuffer& target) {
    if (scaling_ == Scaling::none) {
        split(first, end, [&](int from, int to) {
            toNv12(source + static_cast<std::ptrdiff_t>(from) * stride, stride,
                   target.luma.data() + static_cast<std::ptrdiff_t>(from) * width_,
                   target.chroma.data() + static_cast<std::ptrdiff_t>(from / 2) * width_, width_, to - from);
        });
        return;
    }
    if (scaling_ == Scaling::half) {
        const int stagedStride = width_ * 4;
        split(first / 2, (end + 1) / 2, [&](int from, int to) {
            for (int row = from; row < to; row += cachedRows) {
                int rows = std::min(cachedRows, to - row);
                libyuv::ARGBScaleClip(source, stride, sourceWidth_, sourceHeight_, staged_.data(),
                                      stagedStride, width_, height_, 0, row, width_, rows,
                                      libyuv::kFilterBox);
                toNv12(staged_.data() + static_cast<std::ptrdiff_t>(row) * stagedStride, stagedStride,
                       target.luma.data() + static_cast<std::ptrdiff_t>(row) * width_,
                       target.chroma.data() + static_cast<std::ptrdiff_t>(row / 2) * width_, width_, rows);
            }
        });
        return;
    }
    // Planar, so that each chroma plane gets libyuv's true box filter, which its interleaved scaler lacks.
    const int chromaWidth = (sourceWidth_ + 1) / 2;
    const int chromaHeight = (sourceHeight_ + 1) / 2;
    std::uint8_t* luma = staged_.data();
    std::uint8_t* blue = luma + static_cast<std::ptrdiff_t>(sourceWidth_) * sourceHeight_;
    std::uint8_t* red = blue + static_cast<std::ptrdiff_t>(chromaWidth) * chromaHeight;
    std::uint8_t* smallBlue = red + static_cast<std::ptrdiff_t>(chromaWidth) * chromaHeight;
    std::uint8_t* smallRed = smallBlue + static_cast<std::ptrdiff_t>(width_ / 2) * (height_ / 2);
    split(0, sourceHeight_, [&](int first, int end) {
        auto convert = order_ == Order::rgbx ? libyuv::ABGRToI420 : libyuv::ARGBToI420;
        convert(source + static_cast<std::ptrdiff_t>(first) * stride, stride,
                luma + static_cast<std::ptrdiff_t>(first) * sourceWidth_, sourceWidth_,
                blue + static_cast<std::ptrdiff_t>(first / 2) * chromaWidth, chromaWidth,
                red + static_cast<std::ptrdiff_t>(first / 2) * chromaWidth, chromaWidth, sourceWidth_,
                end - first);
    });
    // The luma plane is twice the work of both chroma planes: one thread each.
    both(
        [&] {
            libyuv::ScalePlane(luma, sourceWidth_, sourceWidth_, sourceHeight_, target.luma.data(), width_,
                               width_, height_, libyuv::kFilterBox);
        },
        [&] {
            for (auto [from, to] : {std::pair{blue, smallBlue}, std::pair{red, smallRed}}) {
                libyuv::ScalePlane(from, chromaWidth, chromaWidth, chromaHeight, to, width_ / 2, width_ / 2,
                                   height_ / 2, libyuv::kFilterBox);
            }
            libyuv::MergeUVPlane(smallBlue, width_ / 2, smallRed, width_ / 2, target.chroma.data(), width_,
                                 width_ / 2, height_ / 2);
        });
}

void FrameConverter::toNv12(const std::uint8_t* source, int stride, std::uint8_t* luma, std::uint8_t* chroma,
                            int width, int rows) const {
    if (order_ == Order::rgbx) {
        libyuv::ABGRToNV12(source, stride, luma, width, chroma, (width + 1) / 2 * 2, width, rows);
    } else {
        libyuv::ARGBToNV12(source, stride, luma, width, chroma, (width + 1) / 2 * 2, width, rows);
    }
}

void FrameConverter::split(int first, int end, const std::function<void(int from, int to)>& rows) {
    int middle = first + (end - first) / 4 * 2;
    both([&] { rows(middle, end); }, [&] { rows(first, middle); });
}

void FrameConverter::both(const std::function<void()>& helped, const std::function<void()>& own) {
    if (!helper_) {
        own();
        helped();
        return;
    }
    std::latch done(1);
    boost::asio::post(*helper_, [&] {
        helped();
        done.count_down();
    });
    own();
    done.wait();
}

}  // namespace halvex
