/*
 * Runs the screen capture of one output on a thread of its own and posts converted pictures to the
 * receiver's queue. After start() has opened the connection and the wake pipe, run() loops: it
 * requests a copy, sleeps in poll, dispatches the compositor's events, drops pictures that did not
 * change and converts and delivers the rest. The protocol callbacks run inside those dispatch
 * calls, so they share the frame's state with run() without a lock. Only held_, the count of
 * frames still with the receiver, is touched from other threads, hence atomic. stop() wakes and
 * joins the thread before it frees what the thread uses.
 */
#include "app/platform/linux/wlroots/WlrDisplayStream.h"

#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wlr-screencopy-unstable-v1-client.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

#include "app/base/RemoteError.h"
#include "app/platform/linux/video/FramePacer.h"

namespace halvex {

namespace {

using Clock = std::chrono::steady_clock;

// Thrown by start() while no thread runs yet; captureInterrupted() instead goes to the failure
// callback once capturing has begun.
RemoteError captureUnavailable() {
    return RemoteError::unavailable("Não foi possível capturar a tela.");
}

RemoteError captureInterrupted() {
    return RemoteError::unavailable("A captura da tela foi interrompida.");
}

// The byte order in memory of the 32-bit shared-memory formats (Wayland's are little-endian).
std::optional<FrameConverter::Order> pixelOrder(std::uint32_t format) {
    // XRGB8888 has blue in its lowest byte, so memory holds B, G, R, X. The alpha variants share
    // the order because the fourth byte is not used as colour. Other formats make prepareBuffer()
    // refuse the offer.
    switch (format) {
        case WL_SHM_FORMAT_XRGB8888:
        case WL_SHM_FORMAT_ARGB8888:
            return FrameConverter::Order::bgrx;
        case WL_SHM_FORMAT_XBGR8888:
        case WL_SHM_FORMAT_ABGR8888:
            return FrameConverter::Order::rgbx;
        default:
            return std::nullopt;
    }
}

}  // namespace

// The entries follow the order of the protocol's events. Events of no interest need a handler too,
// since libwayland aborts when one arrives without it.
const zwlr_screencopy_frame_v1_listener WlrDisplayStream::frameListener{
    &WlrDisplayStream::onBuffer,    &WlrDisplayStream::onFlags,  &WlrDisplayStream::onReady,
    &WlrDisplayStream::onFailed,    &WlrDisplayStream::onDamage, &WlrDisplayStream::onDmabuf,
    &WlrDisplayStream::onBufferDone};

WlrDisplayStream::WlrDisplayStream(const ShareableDisplay& display,
                                   const DisplayStreamConfiguration& configuration)
    : display_(display), configuration_(configuration) {}

WlrDisplayStream::~WlrDisplayStream() {
    stop();
}

// Setup errors are thrown to the caller after release() has undone the partial setup. Later ones
// reach `failure`, which is called on the capture thread and not on `queue`, so it must not call
// stop() itself: a thread cannot join itself.
void WlrDisplayStream::start(Output output, Executor queue, Failure failure) {
    try {
        if (configuration_.width < 2 || configuration_.height < 2) {
            throw captureUnavailable();
        }
        connection_ = std::make_unique<WlrConnection>();
        const auto* found = connection_->output(display_.displayID);
        if (!found || !connection_->screencopy() || !connection_->shm() || pipe(wake_) != 0) {
            throw captureUnavailable();
        }
        output_ = found->output;
    } catch (...) {
        release();
        throw;
    }
    thread_ = std::thread(
        [this, output = std::move(output), queue = std::move(queue), failure = std::move(failure)]() mutable {
            // Linux takes thread names of at most 15 characters; this one has 13.
            pthread_setname_np(pthread_self(), "remote.screen");
            run(std::move(output), std::move(queue), std::move(failure));
        });
}

// The byte in the pipe ends a poll that may have no time limit. The join must come before
// release(), as the loop uses the connection, the buffer and the pipe. A second call finds no
// thread and nothing left to free.
void WlrDisplayStream::stop() {
    if (thread_.joinable()) {
        char byte = 0;
        [[maybe_unused]] auto written = write(wake_[1], &byte, 1);
        thread_.join();
    }
    release();
}

// The frame and the buffer are proxies of the connection's display, so they go before the
// connection does. Each handle is reset, which lets the destructor run this again after stop().
void WlrDisplayStream::release() {
    if (frame_) {
        zwlr_screencopy_frame_v1_destroy(frame_);
        frame_ = nullptr;
    }
    releaseBuffer();
    converter_.reset();
    connection_.reset();
    for (int& fd : wake_) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
}

void WlrDisplayStream::releaseBuffer() {
    if (buffer_.buffer) {
        wl_buffer_destroy(buffer_.buffer);
    }
    if (buffer_.pixels) {
        munmap(buffer_.pixels, buffer_.size);
    }
    if (buffer_.fd >= 0) {
        close(buffer_.fd);
    }
    // Back to fd -1 and null pointers, so that a repeated call frees nothing twice.
    buffer_ = {};
}

void WlrDisplayStream::run(Output output, Executor queue, Failure failure) {
    FramePacer pacer(std::chrono::duration_cast<Clock::duration>(configuration_.minimumFrameInterval));
    while (true) {
        auto now = Clock::now();
        // The pace counts requests: a copy that waits for damage comes only with the output's next
        // repaint, and counting from its arrival would add that wait to every interval.
        if (!frame_ && now >= pacer.due() && *held_ < configuration_.queueDepth) {
            capture();
            pacer.take(now);
        }
        // With a frame in flight there is nothing to time: the compositor's events or the wake
        // byte end the wait.
        int wait = -1;
        if (!frame_) {
            // Waiting for the pacer, or for the receiver to give frames back.
            auto due = std::max(pacer.due(), now + std::chrono::milliseconds(1));
            // The cast cuts off fractions, so 1 is added to avoid waking just before the time is
            // due: 16.7 ms gives 17. When the receiver is what holds capture back, the 1 ms
            // minimum makes this a new look every 2 ms.
            wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() +
                                    1);
        }
        if (!dispatch(wait)) {
            return;
        }
        if (wl_display_dispatch_pending(connection_->display()) < 0 || failed_) {
            failure(std::make_exception_ptr(captureInterrupted()));
            return;
        }
        if (!ready_) {
            continue;
        }
        // Clearing frame_ permits the next request, but that is made only at the top of the loop.
        // The compositor is therefore not writing into the buffer while it is compared and
        // converted below.
        ready_ = false;
        zwlr_screencopy_frame_v1_destroy(frame_);
        frame_ = nullptr;
        now = Clock::now();
        if (unchanged()) {
            continue;
        }
        auto image = convert();
        if (!image) {
            failure(std::make_exception_ptr(captureInterrupted()));
            return;
        }
        deliver(std::move(image), now, output, queue);
    }
}

// Follows libwayland's protocol for reading with poll: a successful prepare_read must be ended by
// either read_events or cancel_read. It is refused while events are queued, so these are
// dispatched first.
bool WlrDisplayStream::dispatch(int wait) {
    wl_display* display = connection_->display();
    while (wl_display_prepare_read(display) != 0) {
        wl_display_dispatch_pending(display);
    }
    // Without the flush, requests could stay in the client's buffer while poll waits for their
    // answers.
    wl_display_flush(display);
    pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    poll(fds, 2, wait);
    if (fds[0].revents & POLLIN) {
        wl_display_read_events(display);
    } else {
        wl_display_cancel_read(display);
    }
    // A poll that times out or is interrupted leaves this at 0, and the loop simply goes on.
    return !fds[1].revents;
}

bool WlrDisplayStream::unchanged() {
    // The first copy that waits for damage finds the whole output damaged, so it too is compared.
    bool damaged = connection_->screencopyVersion() >= 2;
    ++copies_;
    // From the third copy on, the compositor's damage is taken as proof of a change and the bytes
    // are not compared.
    if (damaged && copies_ > 2) {
        return false;
    }
    std::span<const std::uint8_t> picture(buffer_.pixels, buffer_.size);
    if (std::ranges::equal(picture, previous_)) {
        return true;
    }
    // Without damage each new picture is kept for the next comparison. With damage only the first
    // is kept, to be compared with the second; after that no copy needs it.
    if (!damaged || copies_ == 1) {
        previous_.assign(picture.begin(), picture.end());
    } else {
        previous_ = {};
    }
    return false;
}

void WlrDisplayStream::deliver(std::shared_ptr<PixelBuffer> image, Clock::time_point copied,
                               const Output& output, const Executor& queue) {
    // The compositor copies once the output has changed: the copy's arrival is the notice and the grab.
    image->times.noticed = image->times.grabbed = image->times.composited = copied;
    image->times.converted = Clock::now();
    // Counted before posting, so frames still waiting in the queue also count against queueDepth.
    ++*held_;
    // The deleter frees the picture before it lowers the count. It owns a share of the counter, so
    // a receiver may drop a frame after the stream is gone.
    std::shared_ptr<const PixelBuffer> frame(image.get(), [image, held = held_](const PixelBuffer*) mutable {
        image.reset();
        --*held;
    });
    VideoSample sample{std::move(frame), copied.time_since_epoch()};
    boost::asio::post(queue, [output, sample = std::move(sample)] { output(sample); });
}

// Clears what the last frame's callbacks left behind; without that, an old offer or copied_ would
// be taken for this frame's.
void WlrDisplayStream::capture() {
    offered_ = false;
    copied_ = false;
    yInverted_ = false;
    frame_ = zwlr_screencopy_manager_v1_capture_output(connection_->screencopy(),
                                                       configuration_.showsCursor ? 1 : 0, output_);
    zwlr_screencopy_frame_v1_add_listener(frame_, &frameListener, this);
}

// Keeps the buffer while the offer stays the same and otherwise builds a new one. On false, what
// was already opened stays in buffer_ for releaseBuffer() to free.
bool WlrDisplayStream::prepareBuffer(std::uint32_t format, int width, int height, int stride) {
    if (buffer_.buffer && buffer_.format == format && buffer_.width == width && buffer_.height == height &&
        buffer_.stride == stride) {
        return true;
    }
    releaseBuffer();
    auto order = pixelOrder(format);
    // A row needs 4 bytes a pixel, so a width of 1920 needs a stride of at least 7680. Sizes too
    // large for int have turned negative by now and fail here too.
    if (!order || width < 2 || height < 2 || stride < width * 4) {
        return false;
    }
    buffer_.size = static_cast<std::size_t>(stride) * height;
    buffer_.fd = memfd_create("halvex-screen", MFD_CLOEXEC);
    if (buffer_.fd < 0 || ftruncate(buffer_.fd, static_cast<off_t>(buffer_.size)) != 0) {
        return false;
    }
    void* pixels = mmap(nullptr, buffer_.size, PROT_READ | PROT_WRITE, MAP_SHARED, buffer_.fd, 0);
    if (pixels == MAP_FAILED) {
        return false;
    }
    // Stored only after the check, so that releaseBuffer() never unmaps MAP_FAILED.
    buffer_.pixels = static_cast<std::uint8_t*>(pixels);
    wl_shm_pool* pool =
        wl_shm_create_pool(connection_->shm(), buffer_.fd, static_cast<std::int32_t>(buffer_.size));
    buffer_.buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, format);
    // The buffer keeps the pool's memory alive in the compositor, so the pool itself can go at
    // once.
    wl_shm_pool_destroy(pool);
    buffer_.format = format;
    buffer_.width = width;
    buffer_.height = height;
    buffer_.stride = stride;
    // The old picture has another layout; the next copy must count as changed.
    previous_.clear();
    converter_.emplace(width, height, configuration_.width, configuration_.height, *order);
    return true;
}

std::shared_ptr<PixelBuffer> WlrDisplayStream::convert() {
    auto image = std::make_shared<PixelBuffer>();
    image->width = configuration_.width;
    image->height = configuration_.height;
    // One luma byte a pixel and half as many chroma bytes: 1920x1080 gives 2073600 and 1036800.
    image->luma.resize(static_cast<std::size_t>(image->width) * image->height);
    image->chroma.resize(image->luma.size() / 2);
    // A picture stored bottom up is read from its last row upwards.
    const std::uint8_t* top =
        yInverted_ ? buffer_.pixels + static_cast<std::size_t>(buffer_.height - 1) * buffer_.stride
                   : buffer_.pixels;
    // The negative stride walks back from the last row. With 1080 rows of 7680 bytes, reading
    // starts at offset 8286720.
    converter_->convert(top, yInverted_ ? -buffer_.stride : buffer_.stride, *image);
    return image;
}

void WlrDisplayStream::onBuffer(void* self, zwlr_screencopy_frame_v1* frame, std::uint32_t format,
                                std::uint32_t width, std::uint32_t height, std::uint32_t stride) {
    auto* stream = static_cast<WlrDisplayStream*>(self);
    stream->offered_ = true;
    stream->offeredFormat_ = format;
    stream->offeredWidth_ = static_cast<int>(width);
    stream->offeredHeight_ = static_cast<int>(height);
    stream->offeredStride_ = static_cast<int>(stride);
    // Before version 3 the buffer is the only offer and no "done" follows it.
    if (stream->connection_->screencopyVersion() < 3) {
        onBufferDone(self, frame);
    }
}

// Picks the buffer and asks for the copy, once a frame: a frame accepts a single copy request.
// Without a shared-memory offer, or with one that cannot be used, it sets failed_ and leaves the
// report to run().
void WlrDisplayStream::onBufferDone(void* self, zwlr_screencopy_frame_v1* frame) {
    auto* stream = static_cast<WlrDisplayStream*>(self);
    if (stream->copied_) {
        return;
    }
    if (!stream->offered_ || !stream->prepareBuffer(stream->offeredFormat_, stream->offeredWidth_,
                                                    stream->offeredHeight_, stream->offeredStride_)) {
        stream->failed_ = true;
        return;
    }
    stream->copied_ = true;
    // The first copy shows the screen as it is; later ones wait for it to change where that is offered.
    if (stream->connection_->screencopyVersion() >= 2 && stream->copies_ > 0) {
        zwlr_screencopy_frame_v1_copy_with_damage(frame, stream->buffer_.buffer);
    } else {
        zwlr_screencopy_frame_v1_copy(frame, stream->buffer_.buffer);
    }
}

void WlrDisplayStream::onFlags(void* self, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
    static_cast<WlrDisplayStream*>(self)->yInverted_ = flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
}

// The compositor's timestamp is ignored; run() stamps the picture with its own steady clock.
void WlrDisplayStream::onReady(void* self, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                               std::uint32_t) {
    static_cast<WlrDisplayStream*>(self)->ready_ = true;
}

// A failed copy is not retried: run() reports it and ends the stream.
void WlrDisplayStream::onFailed(void* self, zwlr_screencopy_frame_v1*) {
    static_cast<WlrDisplayStream*>(self)->failed_ = true;
}

// The damaged area is not needed, as the whole picture is converted.
void WlrDisplayStream::onDamage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t,
                                std::uint32_t) {}

void WlrDisplayStream::onDmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                                std::uint32_t) {}

}  // namespace halvex
