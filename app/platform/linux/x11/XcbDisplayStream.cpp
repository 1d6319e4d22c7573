#include "app/platform/linux/x11/XcbDisplayStream.h"

#include <poll.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "app/base/RemoteError.h"
#include "app/platform/linux/video/CursorOverlay.h"
#include "app/platform/linux/video/FrameConverter.h"
#include "app/platform/linux/video/FramePacer.h"
#include "app/platform/linux/x11/X11Services.h"

namespace halvex {

namespace {

using Clock = std::chrono::steady_clock;

// How many bands a picture is grabbed in: enough that the server's copy and the conversion overlap for
// most of the picture, few enough that the requests cost nothing beside it.
constexpr int grabBands = 8;

RemoteError captureUnavailable() {
    return RemoteError::unavailable("Não foi possível capturar a tela.");
}

template <typename Reply>
std::unique_ptr<Reply, decltype(&std::free)> owned(Reply* reply) {
    return {reply, &std::free};
}

}  // namespace

std::unique_ptr<DisplayStream> makeXcbDisplayStream(const ShareableDisplay& display,
                                                    const DisplayStreamConfiguration& configuration) {
    return std::make_unique<XcbDisplayStream>(display, configuration);
}

XcbDisplayStream::XcbDisplayStream(const ShareableDisplay& display,
                                   const DisplayStreamConfiguration& configuration)
    : display_(display),
      configuration_(configuration),
      x_(static_cast<int>(display.frame.x)),
      y_(static_cast<int>(display.frame.y)),
      width_(static_cast<int>(display.frame.width)),
      height_(static_cast<int>(display.frame.height)) {}

XcbDisplayStream::~XcbDisplayStream() {
    stop();
}

void XcbDisplayStream::start(Output output, Executor queue, Failure failure) {
    try {
        connect();
    } catch (...) {
        release();
        throw;
    }
    thread_ = std::thread(
        [this, output = std::move(output), queue = std::move(queue), failure = std::move(failure)]() mutable {
            pthread_setname_np(pthread_self(), "remote.screen");
            run(std::move(output), std::move(queue), std::move(failure));
        });
}

void XcbDisplayStream::connect() {
    if (width_ < 2 || height_ < 2 || configuration_.width < 2 || configuration_.height < 2) {
        throw captureUnavailable();
    }
    int screenNumber = 0;
    connection_ = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection_)) {
        throw captureUnavailable();
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber && screens.rem; ++i) {
        xcb_screen_next(&screens);
    }
    if (!screens.rem) {
        throw captureUnavailable();
    }
    const xcb_screen_t* screen = screens.data;
    root_ = screen->root;
    if (x_ < 0 || y_ < 0 || x_ + width_ > screen->width_in_pixels ||
        y_ + height_ > screen->height_in_pixels || (screen->root_depth != 24 && screen->root_depth != 32)) {
        throw captureUnavailable();
    }
    queryExtensions();
    attachSegment();
    damage_ = xcb_generate_id(connection_);
    xcb_damage_create(connection_, damage_, root_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    if (configuration_.showsCursor) {
        xcb_xfixes_select_cursor_input(connection_, root_, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    }
    // A round trip queues whatever the server answers to these requests at once (the current cursor's
    // notice), so the first frame covers it instead of a second frame following it.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    converter_.emplace(width_, height_, configuration_.width, configuration_.height);
    if (pipe(wake_) != 0) {
        throw captureUnavailable();
    }
}

void XcbDisplayStream::queryExtensions() {
    auto shm = owned(xcb_shm_query_version_reply(connection_, xcb_shm_query_version(connection_), nullptr));
    auto damage = owned(
        xcb_damage_query_version_reply(connection_, xcb_damage_query_version(connection_, 1, 1), nullptr));
    auto xfixes = owned(
        xcb_xfixes_query_version_reply(connection_, xcb_xfixes_query_version(connection_, 4, 0), nullptr));
    if (!shm || !damage || !xfixes) {
        throw captureUnavailable();
    }
    damageNotify_ = xcb_get_extension_data(connection_, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
    cursorNotify_ =
        xcb_get_extension_data(connection_, &xcb_xfixes_id)->first_event + XCB_XFIXES_CURSOR_NOTIFY;
}

// The shared memory the server writes each image into.
void XcbDisplayStream::attachSegment() {
    int id = shmget(IPC_PRIVATE, static_cast<std::size_t>(width_) * height_ * 4, IPC_CREAT | 0600);
    if (id < 0) {
        throw captureUnavailable();
    }
    void* address = shmat(id, nullptr, 0);
    segment_ = xcb_generate_id(connection_);
    auto attached =
        owned(xcb_request_check(connection_, xcb_shm_attach_checked(connection_, segment_, id, 0)));
    // Marked for removal at once, so the segment goes away with the last attachment whatever happens.
    shmctl(id, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void*>(-1)) {
        throw captureUnavailable();
    }
    pixels_ = static_cast<std::uint8_t*>(address);
    if (attached) {
        segment_ = 0;
        throw captureUnavailable();
    }
}

void XcbDisplayStream::stop() {
    if (thread_.joinable()) {
        char byte = 0;
        [[maybe_unused]] auto written = write(wake_[1], &byte, 1);
        thread_.join();
    }
    release();
}

void XcbDisplayStream::release() {
    converter_.reset();
    if (pixels_) {
        shmdt(pixels_);
        pixels_ = nullptr;
    }
    if (connection_) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
    }
    for (int& fd : wake_) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
}

// When the stream next looks at the screen, and what it noticed since its last frame.
struct XcbDisplayStream::Schedule {
    explicit Schedule(Clock::duration interval) : interval(interval), pacer(interval) {}

    // A change goes as soon as the pacer allows; the pointer, which moves without a notice, is looked at
    // once an interval.
    Clock::time_point due() const {
        auto earliest = std::max(pacer.due(), retry);
        auto due = changed ? std::min(earliest, nextPointerCheck) : nextPointerCheck;
        return settledFrame ? std::min(due, std::max(*settledFrame, earliest)) : due;
    }
    void notice(Clock::time_point now) {
        changed = true;
        noticed = noticed.value_or(now);
    }
    // Counts a frame taken at `now`; returns when its change was first noticed.
    Clock::time_point took(Clock::time_point now, bool settled) {
        constexpr auto settleDelay = std::chrono::milliseconds(150);
        pacer.take(now);
        auto first = noticed.value_or(now);
        noticed.reset();
        settledFrame = settled || firstFrame ? std::nullopt : std::optional(now + settleDelay);
        firstFrame = false;
        changed = false;
        return first;
    }

    Clock::duration interval;
    FramePacer pacer;
    Clock::time_point nextPointerCheck = Clock::now();
    // When the receiver held every frame or the server gave no image, the next try waits an interval.
    Clock::time_point retry{};
    // The first frame shows the screen as it is.
    bool changed = true;
    bool firstFrame = true;
    // A frame taken while the screen was changing may show it half drawn, or be dropped by a busy
    // encoder; once the screen has been still for a moment, one more frame shows how it ended.
    std::optional<Clock::time_point> settledFrame;
    std::optional<Clock::time_point> noticed;
};

void XcbDisplayStream::run(Output output, Executor queue, Failure failure) {
    Schedule schedule(std::chrono::duration_cast<Clock::duration>(configuration_.minimumFrameInterval));
    while (true) {
        // The round trips of the previous pass read whatever notices had come with their replies: those
        // wait in the connection's queue, and the socket no longer wakes the poll for them.
        readNotices(xcb_poll_for_queued_event, schedule);
        if (!sleepUntil(schedule.due())) {
            return;
        }
        readNotices(xcb_poll_for_event, schedule);
        if (xcb_connection_has_error(connection_)) {
            failure(std::make_exception_ptr(RemoteError::unavailable("A captura da tela foi interrompida.")));
            return;
        }
        auto now = Clock::now();
        if (now >= schedule.nextPointerCheck) {
            schedule.nextPointerCheck = now + schedule.interval;
            if (pointerMoved()) {
                schedule.notice(now);
            }
        }
        if (now < schedule.pacer.due() || now < schedule.retry) {
            continue;
        }
        bool settled = !schedule.changed && schedule.settledFrame && now >= *schedule.settledFrame;
        if (!schedule.changed && !settled) {
            continue;
        }
        auto image = *held_ < configuration_.queueDepth ? takeFrame() : nullptr;
        if (!image) {
            schedule.retry = now + schedule.interval;
            continue;
        }
        image->times.noticed = schedule.took(now, settled);
        deliver(std::move(image), now, output, queue);
    }
}

void XcbDisplayStream::readNotices(xcb_generic_event_t* (*next)(xcb_connection_t*), Schedule& schedule) {
    while (auto* event = next(connection_)) {
        auto type = event->response_type & 0x7F;
        if (type == damageNotify_ || type == cursorNotify_) {
            schedule.notice(Clock::now());
        }
        std::free(event);
    }
}

bool XcbDisplayStream::sleepUntil(Clock::time_point due) {
    auto wait = std::max(due - Clock::now(), Clock::duration::zero());
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    timespec timeout{static_cast<time_t>(seconds.count()),
                     static_cast<long>(std::chrono::nanoseconds(wait - seconds).count())};
    pollfd fds[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    ppoll(fds, 2, &timeout, nullptr);
    return !fds[1].revents;
}

void XcbDisplayStream::deliver(std::unique_ptr<PixelBuffer> image, Clock::time_point now,
                               const Output& output, const Executor& queue) {
    ++*held_;
    std::shared_ptr<const PixelBuffer> frame(
        image.release(), [pool = pool_, held = held_](const PixelBuffer* released) {
            std::unique_ptr<PixelBuffer> kept(const_cast<PixelBuffer*>(released));
            {
                std::lock_guard guard(pool->lock);
                pool->free.push_back(std::move(kept));
            }
            --*held;
        });
    VideoSample sample{std::move(frame), now.time_since_epoch()};
    boost::asio::post(queue, [output, sample = std::move(sample)] { output(sample); });
}

bool XcbDisplayStream::pointerMoved() {
    if (!configuration_.showsCursor) {
        return false;
    }
    auto pointer =
        owned(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
    if (!pointer || (pointer->root_x == pointerX_ && pointer->root_y == pointerY_)) {
        return false;
    }
    pointerX_ = pointer->root_x;
    pointerY_ = pointer->root_y;
    return true;
}

std::unique_ptr<PixelBuffer> XcbDisplayStream::takeFrame() {
    // Cleared before the image is read, so a change while reading makes another frame.
    xcb_damage_subtract(connection_, damage_, XCB_NONE, XCB_NONE);
    auto cursor =
        configuration_.showsCursor ? std::optional(xcb_xfixes_get_cursor_image(connection_)) : std::nullopt;
    // The picture is asked for in bands, all at once: the server copies each band while the one before it
    // is converted, and a band is converted while it is still in the cache. Each band spans the full width,
    // so that it lands in the segment at its place in the whole picture.
    const int stride = width_ * 4;
    const int unit = converter_->bandRows();
    const int rows = std::min(height_, ((height_ + grabBands - 1) / grabBands + unit - 1) / unit * unit);
    std::vector<xcb_shm_get_image_cookie_t> bands;
    for (int top = 0; top < height_; top += rows) {
        bands.push_back(xcb_shm_get_image(
            connection_, root_, static_cast<std::int16_t>(x_), static_cast<std::int16_t>(y_ + top),
            static_cast<std::uint16_t>(width_), static_cast<std::uint16_t>(std::min(rows, height_ - top)),
            ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, static_cast<std::uint32_t>(top) * stride));
    }
    auto image = pooledFrame();
    auto pointer = cursor ? owned(xcb_xfixes_get_cursor_image_reply(connection_, *cursor, nullptr))
                          : owned<xcb_xfixes_get_cursor_image_reply_t>(nullptr);
    PixelBuffer::Times times;
    for (std::size_t index = 0; index < bands.size(); ++index) {
        auto reply = owned(xcb_shm_get_image_reply(connection_, bands[index], nullptr));
        if (!reply) {
            for (auto rest = index + 1; rest < bands.size(); ++rest) {
                xcb_discard_reply(connection_, bands[rest].sequence);
            }
            return nullptr;
        }
        int top = static_cast<int>(index) * rows;
        int end = std::min(top + rows, height_);
        // The times kept are the last band's: the grab ends with it, and only its conversion is left.
        times.grabbed = Clock::now();
        if (pointer) {
            drawCursor(pixels_ + static_cast<std::ptrdiff_t>(top) * stride, width_, end - top,
                       xcb_xfixes_get_cursor_image_cursor_image(pointer.get()), pointer->width,
                       pointer->height, pointer->x - pointer->xhot - x_,
                       pointer->y - pointer->yhot - y_ - top);
        }
        times.composited = Clock::now();
        converter_->convertRows(pixels_, stride, top, end, *image);
    }
    times.converted = Clock::now();
    image->times = times;
    return image;
}

std::unique_ptr<PixelBuffer> XcbDisplayStream::pooledFrame() {
    {
        std::lock_guard guard(pool_->lock);
        if (!pool_->free.empty()) {
            auto image = std::move(pool_->free.back());
            pool_->free.pop_back();
            return image;
        }
    }
    auto image = std::make_unique<PixelBuffer>();
    image->width = configuration_.width;
    image->height = configuration_.height;
    image->luma.resize(static_cast<std::size_t>(image->width) * image->height);
    image->chroma.resize(image->luma.size() / 2);
    return image;
}

}  // namespace halvex
