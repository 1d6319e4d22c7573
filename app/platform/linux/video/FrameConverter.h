#pragma once

#include <boost/asio/thread_pool.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/platform/PixelBuffer.h"

namespace halvex {

// Turns packed 32-bit pictures of one size into NV12 frames of another, in video range with the BT.601
// matrix, through libyuv's vector code. Halving is a 2 × 2 box filter fused with the conversion band by
// band, so each scaled band is converted while it is still in the cache; other sizes are converted
// first and then scaled plane by plane with libyuv's box filter (bilinear below half size). Pictures above
// 1080p are split between the calling thread and one helper.
class FrameConverter {
  public:
    // The byte order of a pixel in memory.
    enum class Order { bgrx, rgbx };

    FrameConverter(int sourceWidth, int sourceHeight, int width, int height, Order order = Order::bgrx);
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // `stride` may be negative for a picture stored bottom up, `source` then pointing at its top row.
    void convert(const std::uint8_t* source, int stride, PixelBuffer& target);
    // Converts only the source rows [first, end), so that a picture can be converted band by band while the
    // rest of it still arrives; `first` and `end` are multiples of `bandRows()`, or `end` is the height.
    void convertRows(const std::uint8_t* source, int stride, int first, int end, PixelBuffer& target);
    // The source rows of the smallest band that converts on its own: the whole picture where scaling needs
    // all of it.
    int bandRows() const;

  private:
    enum class Scaling { none, half, planes };

    void toNv12(const std::uint8_t* source, int stride, std::uint8_t* luma, std::uint8_t* chroma, int width,
                int rows) const;
    // Runs `rows(from, to)` over [first, end) in two halves split at an even row, with `both`.
    void split(int first, int end, const std::function<void(int from, int to)>& rows);
    // Runs both, `helped` on the helper where there is one, and returns when both are done.
    void both(const std::function<void()>& helped, const std::function<void()>& own);

    int sourceWidth_;
    int sourceHeight_;
    int width_;
    int height_;
    Order order_;
    Scaling scaling_;
    // Halving: the picture at the target size, still packed. Planes: the planar picture at the source size
    // and the target's chroma planes.
    std::vector<std::uint8_t> staged_;
    std::optional<boost::asio::thread_pool> helper_;
};

}  // namespace halvex
