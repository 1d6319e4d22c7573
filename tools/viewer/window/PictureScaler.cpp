/*
 * Converts a decoded frame to an image that fits a given area and works out where such an image
 * lies in that area. The libswscale context is kept from one call to the next, so it belongs to
 * this object and is freed with it.
 */
#include "tools/viewer/window/PictureScaler.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace halvex::viewer {

PictureScaler::~PictureScaler() {
    sws_freeContext(context_);
}

QRect PictureScaler::fitted(QSize picture, QSize area) {
    if (picture.isEmpty() || area.isEmpty()) {
        return {};
    }
    // A 1920x1080 picture in a 1280x1024 area becomes 1280x720, placed at x 0 and y (1024 - 720) /
    // 2 = 152.
    auto size = picture.scaled(area, Qt::KeepAspectRatio);
    return {(area.width() - size.width()) / 2, (area.height() - size.height()) / 2, size.width(),
            size.height()};
}

QImage PictureScaler::scale(const AVFrame& picture, QSize area) {
    auto size = fitted({picture.width, picture.height}, area).size();
    if (size.isEmpty() || !picture.data[0]) {
        return {};
    }
    bool same = size == QSize(picture.width, picture.height);
    // The old context is reused while the sizes, format and filter stay the same and is otherwise
    // freed and replaced, so the result must go back into context_. A picture that keeps its size
    // needs no interpolation.
    context_ = sws_getCachedContext(
        context_, picture.width, picture.height, static_cast<AVPixelFormat>(picture.format), size.width(),
        size.height(), AV_PIX_FMT_BGRA, same ? SWS_POINT : SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!context_) {
        return {};
    }
    // Format_RGB32 is B, G, R, 0xff in memory on this little-endian machine: libswscale's BGRA.
    QImage image(size, QImage::Format_RGB32);
    std::uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
    sws_scale(context_, picture.data, picture.linesize, 0, picture.height, planes, strides);
    return image;
}

}  // namespace halvex::viewer
