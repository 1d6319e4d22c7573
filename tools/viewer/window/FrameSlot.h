#pragma once

#include <QImage>
#include <QSize>

#include <mutex>
#include <optional>

namespace halvex::viewer {

// The one picture waiting to be shown, handed from the session thread to the window: a newer picture
// replaces an unshown one, so nothing queues behind a slow screen. The window also leaves here the size
// it shows pictures at, which the session thread scales to.
class FrameSlot {
  public:
    // True when the slot was empty, that is when the window needs telling.
    bool put(QImage picture);
    std::optional<QImage> take();

    void setArea(QSize area);
    QSize area() const;

  private:
    mutable std::mutex lock_;
    std::optional<QImage> picture_;
    QSize area_;
};

}  // namespace halvex::viewer
