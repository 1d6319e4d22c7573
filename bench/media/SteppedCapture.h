#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/platform/DisplayStream.h"
#include "bench/media/MovingPicture.h"

namespace halvex::bench {

// Our display stream of the root window with the picture painted one frame at a time, for figures that
// need each frame as our pipeline captured and converted it rather than a timed run. No cursor is drawn.
class SteppedCapture {
  public:
    SteppedCapture(int sourceWidth, int sourceHeight, int width, int height);
    ~SteppedCapture();
    SteppedCapture(const SteppedCapture&) = delete;
    SteppedCapture& operator=(const SteppedCapture&) = delete;

    // Paints frame `number` of `picture` and returns the stream's frame that shows it, or null when none
    // came within seconds.
    std::shared_ptr<const PixelBuffer> frame(MovingPicture& picture, int number);

  private:
    std::mutex lock_;
    std::condition_variable arrived_;
    VideoSample latest_;
    boost::asio::io_context queue_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
    std::unique_ptr<DisplayStream> stream_;
};

}  // namespace halvex::bench
