#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

struct AVFrame;
struct SwsContext;

namespace halvex::viewer {

// Converts decoded pictures to 32-bit RGB images scaled to fit an area with their aspect kept, in one
// libswscale pass straight into the image's memory.
class PictureScaler {
  public:
    PictureScaler() = default;
    ~PictureScaler();
    PictureScaler(const PictureScaler&) = delete;
    PictureScaler& operator=(const PictureScaler&) = delete;

    // An empty image when the picture is empty or the area has no room.
    QImage scale(const AVFrame& picture, QSize area);

    // The largest rectangle of `picture`'s aspect inside `area`, centred.
    static QRect fitted(QSize picture, QSize area);

  private:
    SwsContext* context_ = nullptr;
};

}  // namespace halvex::viewer
