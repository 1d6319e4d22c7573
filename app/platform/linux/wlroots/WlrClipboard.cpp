#include "app/platform/linux/wlroots/WlrClipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <wlr-data-control-unstable-v1-client.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

#include "app/base/RemoteError.h"

namespace halvex {

namespace {

// The text types, best first.
constexpr std::array<const char*, 5> textTypes{"text/plain;charset=utf-8", "UTF8_STRING", "text/plain",
                                               "STRING", "TEXT"};
// A paste larger than this is not text worth keeping.
constexpr std::size_t largestText = 16 * 1024 * 1024;
constexpr auto pasteLimit = std::chrono::seconds(2);

}  // namespace

const zwlr_data_control_device_v1_listener WlrClipboard::deviceListener{
    &WlrClipboard::onDataOffer, &WlrClipboard::onSelection, &WlrClipboard::onFinished,
    &WlrClipboard::onPrimarySelection};
const zwlr_data_control_offer_v1_listener WlrClipboard::offerListener{&WlrClipboard::onOffer};
const zwlr_data_control_source_v1_listener WlrClipboard::sourceListener{&WlrClipboard::onSend,
                                                                        &WlrClipboard::onCancelled};

WlrClipboard::WlrClipboard() : connection_(std::make_unique<WlrConnection>()) {
    if (!connection_->dataControl() || !connection_->seat() || pipe2(wake_, O_CLOEXEC) != 0) {
        throw RemoteError::unavailable("O compositor Wayland não dá acesso à área de transferência.");
    }
    device_ = zwlr_data_control_manager_v1_get_data_device(connection_->dataControl(), connection_->seat());
    zwlr_data_control_device_v1_add_listener(device_, &deviceListener, this);
    // The current selection comes at once.
    connection_->roundtrip();
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "remote.clipboard");
        run();
    });
}

WlrClipboard::~WlrClipboard() {
    if (thread_.joinable()) {
        char byte = 0;
        [[maybe_unused]] auto written = write(wake_[1], &byte, 1);
        thread_.join();
    }
    for (auto& [offer, types] : offers_) {
        zwlr_data_control_offer_v1_destroy(offer);
    }
    dropSource();
    if (device_) {
        zwlr_data_control_device_v1_destroy(device_);
    }
    connection_->flush();
    for (int fd : wake_) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void WlrClipboard::run() {
    wl_display* display = connection_->display();
    while (true) {
        while (wl_display_prepare_read(display) != 0) {
            wl_display_dispatch_pending(display);
        }
        wl_display_flush(display);
        pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        poll(fds, 2, -1);
        if (fds[0].revents & POLLIN) {
            wl_display_read_events(display);
        } else {
            wl_display_cancel_read(display);
        }
        if (fds[1].revents || wl_display_dispatch_pending(display) < 0) {
            return;
        }
    }
}

std::optional<std::string> WlrClipboard::string() {
    int pipeFds[2];
    {
        std::lock_guard lock(mutex_);
        if (source_) {
            return text_;
        }
        if (!selection_) {
            return std::nullopt;
        }
        const auto& types = offers_[selection_];
        auto type = std::ranges::find_if(
            textTypes, [&](const char* wanted) { return std::ranges::find(types, wanted) != types.end(); });
        if (type == textTypes.end() || pipe2(pipeFds, O_CLOEXEC) != 0) {
            return std::nullopt;
        }
        zwlr_data_control_offer_v1_receive(selection_, *type, pipeFds[1]);
        connection_->flush();
    }
    close(pipeFds[1]);
    // The other client writes the text and closes its end; one that never does is given up on.
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + pasteLimit;
    bool complete = false;
    while (!complete && text.size() <= largestText) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd fd{pipeFds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char chunk[65536];
        auto got = read(pipeFds[0], chunk, sizeof chunk);
        if (got < 0) {
            break;
        }
        complete = got == 0;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    close(pipeFds[0]);
    return complete ? std::optional(std::move(text)) : std::nullopt;
}

bool WlrClipboard::setString(std::string_view text) {
    std::lock_guard lock(mutex_);
    dropSource();
    text_ = text;
    source_ = zwlr_data_control_manager_v1_create_data_source(connection_->dataControl());
    zwlr_data_control_source_v1_add_listener(source_, &sourceListener, this);
    for (const char* type : textTypes) {
        zwlr_data_control_source_v1_offer(source_, type);
    }
    zwlr_data_control_device_v1_set_selection(device_, source_);
    connection_->flush();
    return true;
}

void WlrClipboard::dropSource() {
    if (source_) {
        zwlr_data_control_source_v1_destroy(source_);
        source_ = nullptr;
    }
}

void WlrClipboard::onDataOffer(void* self, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* clipboard = static_cast<WlrClipboard*>(self);
    std::lock_guard lock(clipboard->mutex_);
    clipboard->offers_[offer];
    zwlr_data_control_offer_v1_add_listener(offer, &offerListener, self);
}

void WlrClipboard::onSelection(void* self, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* clipboard = static_cast<WlrClipboard*>(self);
    std::lock_guard lock(clipboard->mutex_);
    // Every offer but the new selection is done with.
    for (auto it = clipboard->offers_.begin(); it != clipboard->offers_.end();) {
        if (it->first == offer) {
            ++it;
            continue;
        }
        zwlr_data_control_offer_v1_destroy(it->first);
        it = clipboard->offers_.erase(it);
    }
    clipboard->selection_ = offer;
}

void WlrClipboard::onFinished(void* self, zwlr_data_control_device_v1*) {
    auto* clipboard = static_cast<WlrClipboard*>(self);
    std::lock_guard lock(clipboard->mutex_);
    clipboard->selection_ = nullptr;
}

void WlrClipboard::onPrimarySelection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}

void WlrClipboard::onOffer(void* self, zwlr_data_control_offer_v1* offer, const char* mimeType) {
    auto* clipboard = static_cast<WlrClipboard*>(self);
    std::lock_guard lock(clipboard->mutex_);
    clipboard->offers_[offer].emplace_back(mimeType);
}

void WlrClipboard::onSend(void* self, zwlr_data_control_source_v1*, const char*, int fd) {
    auto* clipboard = static_cast<WlrClipboard*>(self);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string text;
    {
        std::lock_guard lock(clipboard->mutex_);
        text = clipboard->text_;
    }
    // A reader that stops reading is given up on, so that the other answers go on.
    auto deadline = std::chrono::steady_clock::now() + pasteLimit;
    std::size_t done = 0;
    while (done < text.size()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd out{fd, POLLOUT, 0};
        if (left.count() <= 0 || poll(&out, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        auto wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno != EAGAIN) {
            break;
        }
        done += static_cast<std::size_t>(std::max<ssize_t>(wrote, 0));
    }
    close(fd);
}

void WlrClipboard::onCancelled(void* self, zwlr_data_control_source_v1* source) {
    auto* clipboard = static_cast<WlrClipboard*>(self);
    std::lock_guard lock(clipboard->mutex_);
    if (clipboard->source_ == source) {
        clipboard->source_ = nullptr;
    }
    zwlr_data_control_source_v1_destroy(source);
}

}  // namespace halvex
