#include "app/platform/linux/wayland/PipeWireDisplayStream.h"

#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <boost/asio/post.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "app/base/RemoteError.h"
#include "app/platform/linux/video/CursorOverlay.h"

namespace halvex {

namespace {

constexpr std::size_t cursorMetaSize(int width, int height) {
    return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + std::size_t(width) * height * 4;
}

RemoteError captureUnavailable() {
    return RemoteError::unavailable("Não foi possível capturar a tela.");
}

// The byte positions of red, green, blue and alpha in a cursor bitmap pixel; none for other formats.
bool channelOrder(std::uint32_t format, int order[4]) {
    auto set = [order](int r, int g, int b, int a) {
        order[0] = r;
        order[1] = g;
        order[2] = b;
        order[3] = a;
        return true;
    };
    switch (format) {
        case SPA_VIDEO_FORMAT_RGBA:
            return set(0, 1, 2, 3);
        case SPA_VIDEO_FORMAT_BGRA:
            return set(2, 1, 0, 3);
        case SPA_VIDEO_FORMAT_ARGB:
            return set(1, 2, 3, 0);
        case SPA_VIDEO_FORMAT_ABGR:
            return set(3, 2, 1, 0);
        default:
            return false;
    }
}

}  // namespace

PipeWireDisplayStream::PipeWireDisplayStream(std::function<PipeWireSource()> open,
                                             const DisplayStreamConfiguration& configuration)
    : open_(std::move(open)),
      configuration_(configuration),
      pacer_(std::chrono::duration_cast<Clock::duration>(configuration.minimumFrameInterval)) {
    static std::once_flag initialized;
    std::call_once(initialized, [] { pw_init(nullptr, nullptr); });
}

PipeWireDisplayStream::~PipeWireDisplayStream() {
    stop();
}

void PipeWireDisplayStream::start(Output output, Executor queue, Failure failure) {
    if (configuration_.width < 2 || configuration_.height < 2) {
        throw captureUnavailable();
    }
    output_ = std::move(output);
    queue_ = std::move(queue);
    failure_ = std::move(failure);
    source_ = open_();
    try {
        connect();
    } catch (...) {
        release();
        throw;
    }
}

void PipeWireDisplayStream::connect() {
    loop_ = pw_thread_loop_new("remote.screen", nullptr);
    if (!loop_) {
        throw captureUnavailable();
    }
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (!context_) {
        throw captureUnavailable();
    }
    // The descriptor belongs to the core from here on, whatever happens.
    core_ = source_.fd >= 0 ? pw_context_connect_fd(context_, source_.fd, nullptr, 0)
                            : pw_context_connect(context_, nullptr, 0);
    source_.fd = -1;
    if (!core_) {
        throw RemoteError::unavailable("Não foi possível conectar ao PipeWire para capturar a tela.");
    }
    stream_ = pw_stream_new(core_, "halvex-remote screen",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                              PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!stream_) {
        throw captureUnavailable();
    }
    listen();
    connectStream();
}

// The stream's events, the registry's notice that the node left, and the pacer's timer.
void PipeWireDisplayStream::listen() {
    static const pw_stream_events events = [] {
        pw_stream_events bound{};
        bound.version = PW_VERSION_STREAM_EVENTS;
        bound.param_changed = &PipeWireDisplayStream::onParamChanged;
        bound.state_changed = &PipeWireDisplayStream::onStateChanged;
        bound.process = &PipeWireDisplayStream::onProcess;
        return bound;
    }();
    pw_stream_add_listener(stream_, &listener_, &events, this);
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    if (!registry_) {
        throw captureUnavailable();
    }
    static const pw_registry_events registryEvents = [] {
        pw_registry_events bound{};
        bound.version = PW_VERSION_REGISTRY_EVENTS;
        bound.global_remove = &PipeWireDisplayStream::onGlobalRemove;
        return bound;
    }();
    pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);
    timer_ = pw_loop_add_timer(pw_thread_loop_get_loop(loop_), &PipeWireDisplayStream::onTimer, this);
}

// Raw BGRx or BGRA video at any size and rate the source offers, then the loop's thread.
void PipeWireDisplayStream::connectStream() {
    std::uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    spa_rectangle size{1280, 800};
    spa_rectangle smallest{1, 1};
    spa_rectangle largest{16384, 16384};
    spa_fraction rate{30, 1};
    spa_fraction slowest{0, 1};
    spa_fraction fastest{1000, 1};
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &smallest, &largest),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)))};
    if (pw_stream_connect(
            stream_, PW_DIRECTION_INPUT, source_.node,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params,
            1) < 0 ||
        pw_thread_loop_start(loop_) < 0) {
        throw captureUnavailable();
    }
}

void PipeWireDisplayStream::stop() {
    if (loop_) {
        pw_thread_loop_lock(loop_);
        // Disconnecting is no failure: nothing is reported from here on.
        failed_ = true;
        if (stream_) {
            pw_stream_disconnect(stream_);
        }
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
    }
    release();
}

void PipeWireDisplayStream::release() {
    if (registry_) {
        spa_hook_remove(&registryListener_);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        registry_ = nullptr;
    }
    if (stream_) {
        spa_hook_remove(&listener_);
        pw_stream_destroy(stream_);
        stream_ = nullptr;
    }
    if (timer_) {
        pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), timer_);
        timer_ = nullptr;
    }
    if (core_) {
        pw_core_disconnect(core_);
        core_ = nullptr;
    }
    if (context_) {
        pw_context_destroy(context_);
        context_ = nullptr;
    }
    if (loop_) {
        pw_thread_loop_destroy(loop_);
        loop_ = nullptr;
    }
    if (source_.fd >= 0) {
        close(source_.fd);
        source_.fd = -1;
    }
    source_.session.reset();
    converter_.reset();
}

void PipeWireDisplayStream::onParamChanged(void* self, std::uint32_t id, const spa_pod* param) {
    if (id == SPA_PARAM_Format && param) {
        static_cast<PipeWireDisplayStream*>(self)->negotiated(param);
    }
}

void PipeWireDisplayStream::negotiated(const spa_pod* format) {
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(format, &info) < 0 || info.size.width < 2 || info.size.height < 2) {
        fail();
        return;
    }
    width_ = static_cast<int>(info.size.width);
    height_ = static_cast<int>(info.size.height);
    picture_.assign(std::size_t(width_) * height_ * 4, 0);
    pictured_ = false;
    converter_.emplace(width_, height_, configuration_.width, configuration_.height);
    std::uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* params[4];
    std::uint32_t count = 0;
    params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    if (configuration_.showsCursor) {
        // The compositor sends cursor metadata only when the accepted range reaches its own fixed size.
        params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(int(cursorMetaSize(64, 64)), int(cursorMetaSize(1, 1)),
                                     int(cursorMetaSize(384, 384)))));
    }
    pw_stream_update_params(stream_, params, count);
}

void PipeWireDisplayStream::onStateChanged(void* self, pw_stream_state old, pw_stream_state state,
                                           const char*) {
    // A connection that breaks before the first frame drops the stream back to unconnected too, and would
    // otherwise leave the session without a picture and without an error.
    if (state == PW_STREAM_STATE_ERROR || (state == PW_STREAM_STATE_UNCONNECTED && old != state)) {
        static_cast<PipeWireDisplayStream*>(self)->fail();
    }
}

void PipeWireDisplayStream::onGlobalRemove(void* self, std::uint32_t id) {
    auto* stream = static_cast<PipeWireDisplayStream*>(self);
    if (id == stream->source_.node) {
        stream->fail();
    }
}

void PipeWireDisplayStream::fail() {
    if (failed_) {
        return;
    }
    failed_ = true;
    failure_(std::make_exception_ptr(RemoteError::unavailable("A captura da tela foi interrompida.")));
}

void PipeWireDisplayStream::onProcess(void* self) {
    auto* stream = static_cast<PipeWireDisplayStream*>(self);
    auto arrived = Clock::now();
    // Only the newest buffer matters; older ones go straight back.
    pw_buffer* newest = nullptr;
    while (auto* buffer = pw_stream_dequeue_buffer(stream->stream_)) {
        if (newest) {
            bool changed = stream->takeCursor(*newest->buffer);
            stream->pending_ = stream->takePicture(*newest->buffer) || changed || stream->pending_;
            pw_stream_queue_buffer(stream->stream_, newest);
        }
        newest = buffer;
    }
    if (!newest) {
        return;
    }
    bool changed = stream->takeCursor(*newest->buffer);
    stream->pending_ = stream->takePicture(*newest->buffer) || changed || stream->pending_;
    pw_stream_queue_buffer(stream->stream_, newest);
    if (stream->pending_ && !stream->noticed_) {
        stream->noticed_ = arrived;
    }
    stream->deliverWhenDue();
}

bool PipeWireDisplayStream::takePicture(const spa_buffer& buffer) {
    if (buffer.n_datas < 1 || picture_.empty()) {
        return false;
    }
    const spa_data& data = buffer.datas[0];
    // A buffer without picture data only moves the cursor.
    if (!data.data || !data.chunk || data.chunk->size == 0 ||
        (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) {
        return false;
    }
    std::size_t row = std::size_t(width_) * 4;
    std::size_t stride = data.chunk->stride > 0 ? std::size_t(data.chunk->stride) : row;
    std::size_t offset = data.chunk->offset % std::max<std::uint32_t>(data.maxsize, 1);
    if (stride < row || offset + stride * (height_ - 1) + row > data.maxsize) {
        return false;
    }
    const auto* source = static_cast<const std::uint8_t*>(data.data) + offset;
    for (int y = 0; y < height_; ++y) {
        std::memcpy(picture_.data() + y * row, source + y * stride, row);
    }
    pictured_ = true;
    return true;
}

bool PipeWireDisplayStream::takeCursor(spa_buffer& buffer) {
    if (!configuration_.showsCursor) {
        return false;
    }
    spa_meta* meta = spa_buffer_find_meta(&buffer, SPA_META_Cursor);
    if (!meta || meta->size < sizeof(spa_meta_cursor)) {
        return false;
    }
    const auto* cursor = static_cast<const spa_meta_cursor*>(meta->data);
    if (!spa_meta_cursor_is_valid(cursor)) {
        return false;
    }
    bool changed = !cursor_.known || cursor_.x != cursor->position.x || cursor_.y != cursor->position.y;
    cursor_.known = true;
    cursor_.x = cursor->position.x;
    cursor_.y = cursor->position.y;
    if (cursor->bitmap_offset < sizeof(spa_meta_cursor) ||
        std::size_t(cursor->bitmap_offset) + sizeof(spa_meta_bitmap) > meta->size) {
        return changed;
    }
    const auto* bitmap = SPA_PTROFF(cursor, cursor->bitmap_offset, const spa_meta_bitmap);
    int order[4];
    if (bitmap->format == 0 || !channelOrder(bitmap->format, order)) {
        return changed;
    }
    cursor_.hotX = cursor->hotspot.x;
    cursor_.hotY = cursor->hotspot.y;
    int width = static_cast<int>(bitmap->size.width);
    int height = static_cast<int>(bitmap->size.height);
    std::size_t available = meta->size - cursor->bitmap_offset;
    std::size_t stride = bitmap->stride > 0 ? std::size_t(bitmap->stride) : std::size_t(width) * 4;
    // An empty bitmap hides the cursor.
    if (bitmap->offset < sizeof(spa_meta_bitmap) || width <= 0 || height <= 0 ||
        stride < std::size_t(width) * 4 ||
        bitmap->offset + stride * (height - 1) + std::size_t(width) * 4 > available) {
        cursor_.width = cursor_.height = 0;
        cursor_.argb.clear();
        return true;
    }
    cursor_.width = width;
    cursor_.height = height;
    cursor_.argb.resize(std::size_t(width) * height);
    const auto* pixels = SPA_PTROFF(bitmap, bitmap->offset, const std::uint8_t);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = pixels + y * stride + x * 4;
            cursor_.argb[std::size_t(y) * width + x] = std::uint32_t(p[order[3]]) << 24 |
                                                       std::uint32_t(p[order[0]]) << 16 |
                                                       std::uint32_t(p[order[1]]) << 8 | p[order[2]];
        }
    }
    return true;
}

void PipeWireDisplayStream::onTimer(void* self, std::uint64_t) {
    static_cast<PipeWireDisplayStream*>(self)->deliverWhenDue();
}

void PipeWireDisplayStream::deliverWhenDue() {
    // A cursor update that comes before the first picture has nothing to be drawn over.
    if (!pending_ || failed_ || !converter_ || !pictured_) {
        return;
    }
    auto now = Clock::now();
    auto interval = std::chrono::duration_cast<Clock::duration>(configuration_.minimumFrameInterval);
    if (now < pacer_.due() || *held_ >= configuration_.queueDepth) {
        // A change that came too soon, or while the receiver is full, goes out once it may.
        auto wait =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(pacer_.due() - now, interval / 4));
        timespec value{static_cast<time_t>(wait.count() / 1000000000),
                       static_cast<long>(wait.count() % 1000000000)};
        timespec none{0, 0};
        pw_loop_update_timer(pw_thread_loop_get_loop(loop_), timer_, &value, &none, false);
        return;
    }
    pending_ = false;
    pacer_.take(now);
    auto image = compose();
    image->times.noticed = noticed_.value_or(now);
    noticed_.reset();
    ++*held_;
    std::shared_ptr<const PixelBuffer> frame(image.get(), [image, held = held_](const PixelBuffer*) mutable {
        image.reset();
        --*held;
    });
    VideoSample sample{std::move(frame), now.time_since_epoch()};
    boost::asio::post(queue_, [output = output_, sample = std::move(sample)] { output(sample); });
}

std::shared_ptr<PixelBuffer> PipeWireDisplayStream::compose() {
    PixelBuffer::Times times;
    times.grabbed = Clock::now();
    const std::uint8_t* pixels = picture_.data();
    if (cursor_.known && cursor_.width > 0) {
        composed_ = picture_;
        drawCursor(composed_.data(), width_, height_, cursor_.argb.data(), cursor_.width, cursor_.height,
                   cursor_.x - cursor_.hotX, cursor_.y - cursor_.hotY);
        pixels = composed_.data();
    }
    times.composited = Clock::now();
    auto image = std::make_shared<PixelBuffer>();
    image->width = configuration_.width;
    image->height = configuration_.height;
    image->luma.resize(std::size_t(image->width) * image->height);
    image->chroma.resize(image->luma.size() / 2);
    converter_->convert(pixels, width_ * 4, *image);
    times.converted = Clock::now();
    image->times = times;
    return image;
}

}  // namespace halvex
