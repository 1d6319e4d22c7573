#include "bench/media/SteppedCapture.h"

#include <boost/asio/post.hpp>

#include "app/platform/linux/x11/X11Desktop.h"

namespace halvex::bench {

SteppedCapture::SteppedCapture(int sourceWidth, int sourceHeight, int width, int height)
    : work_(boost::asio::make_work_guard(queue_)),
      thread_([this] { queue_.run(); }),
      stream_(X11Desktop().displayStream({0, {0, 0, double(sourceWidth), double(sourceHeight)}},
                                         {.width = width, .height = height, .showsCursor = false})) {
    stream_->start(
        [this](VideoSample sample) {
            std::lock_guard guard(lock_);
            latest_ = std::move(sample);
            arrived_.notify_all();
        },
        queue_.get_executor(), [](std::exception_ptr) {});
}

SteppedCapture::~SteppedCapture() {
    boost::asio::post(queue_, [this] { stream_->stop(); });
    work_.reset();
    thread_.join();
}

std::shared_ptr<const PixelBuffer> SteppedCapture::frame(MovingPicture& picture, int number) {
    auto paint = picture.paint(number);
    std::unique_lock guard(lock_);
    // A frame taken once the paint was on the screen: the one its notice caused may have been grabbed
    // just before the server answered the painter, and then the stream's settling frame follows.
    auto drawn = paint.drawn.time_since_epoch();
    bool shown = arrived_.wait_for(guard, std::chrono::seconds(5),
                                   [&] { return latest_.image && latest_.presentationTime >= drawn; });
    return shown ? latest_.image : nullptr;
}

}  // namespace halvex::bench
