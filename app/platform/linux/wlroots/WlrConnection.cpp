#include "app/platform/linux/wlroots/WlrConnection.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <virtual-keyboard-unstable-v1-client.h>
#include <wlr-data-control-unstable-v1-client.h>
#include <wlr-output-management-unstable-v1-client.h>
#include <wlr-screencopy-unstable-v1-client.h>
#include <wlr-virtual-pointer-unstable-v1-client.h>

#include <algorithm>
#include <cstring>

#include "app/base/RemoteError.h"

namespace halvex {

namespace {

// The highest versions whose requests and events this host knows.
constexpr std::uint32_t highestScreencopyVersion = 3;
constexpr std::uint32_t outputVersion = 4;
constexpr std::uint32_t highestOutputManagerVersion = 2;

}  // namespace

const wl_registry_listener WlrConnection::registryListener{&WlrConnection::onGlobal,
                                                           &WlrConnection::onGlobalRemove};
const wl_output_listener WlrConnection::outputListener{
    &WlrConnection::onGeometry, &WlrConnection::onMode, &WlrConnection::onDone,
    &WlrConnection::onScale,    &WlrConnection::onName, [](void*, wl_output*, const char*) {}};
const wl_seat_listener WlrConnection::seatListener{&WlrConnection::onCapabilities,
                                                   &WlrConnection::onSeatName};
const wl_keyboard_listener WlrConnection::keyboardListener{
    &WlrConnection::onKeymap,
    [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
    [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
    [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
    [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
    [](void*, wl_keyboard*, std::int32_t, std::int32_t) {}};

WlrConnection::WlrConnection() : display_(wl_display_connect(nullptr)) {
    if (!display_) {
        throw RemoteError::unavailable("Não foi possível conectar ao compositor Wayland.");
    }
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &registryListener, this);
    try {
        // Globals, then their first events (outputs' placement, the seat's keyboard), then its keymap.
        roundtrip();
        roundtrip();
        roundtrip();
    } catch (...) {
        release();
        throw;
    }
}

WlrConnection::~WlrConnection() {
    release();
}

void WlrConnection::release() {
    if (!display_) {
        return;
    }
    for (auto& output : outputs_) {
        wl_output_destroy(output.output);
    }
    outputs_.clear();
    if (keyboard_) {
        wl_keyboard_destroy(keyboard_);
    }
    if (seat_) {
        wl_seat_destroy(seat_);
    }
    if (screencopy_) {
        zwlr_screencopy_manager_v1_destroy(screencopy_);
    }
    if (pointers_) {
        zwlr_virtual_pointer_manager_v1_destroy(pointers_);
    }
    if (keyboards_) {
        zwp_virtual_keyboard_manager_v1_destroy(keyboards_);
    }
    if (dataControl_) {
        zwlr_data_control_manager_v1_destroy(dataControl_);
    }

    if (shm_) {
        wl_shm_destroy(shm_);
    }
    wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
    display_ = nullptr;
}

const WlrConnection::Output* WlrConnection::output(std::uint32_t name) const {
    auto found = std::ranges::find(outputs_, name, &Output::name);
    return found == outputs_.end() ? nullptr : &*found;
}

Rect WlrConnection::layout() const {
    if (outputs_.empty()) {
        return {};
    }
    double left = outputs_[0].frame.x, top = outputs_[0].frame.y;
    double right = left + outputs_[0].frame.width, bottom = top + outputs_[0].frame.height;
    for (const auto& output : outputs_) {
        left = std::min(left, output.frame.x);
        top = std::min(top, output.frame.y);
        right = std::max(right, output.frame.x + output.frame.width);
        bottom = std::max(bottom, output.frame.y + output.frame.height);
    }
    return {left, top, right - left, bottom - top};
}

void WlrConnection::roundtrip() {
    if (wl_display_roundtrip(display_) < 0) {
        throw RemoteError::unavailable("A conexão com o compositor Wayland foi interrompida.");
    }
}

void WlrConnection::flush() {
    wl_display_flush(display_);
}

void WlrConnection::dispatchQueued() {
    while (wl_display_prepare_read(display_) != 0) {
        wl_display_dispatch_pending(display_);
    }
    pollfd fd{wl_display_get_fd(display_), POLLIN, 0};
    if (poll(&fd, 1, 0) > 0) {
        wl_display_read_events(display_);
    } else {
        wl_display_cancel_read(display_);
    }
    if (wl_display_dispatch_pending(display_) < 0) {
        throw RemoteError::unavailable("A conexão com o compositor Wayland foi interrompida.");
    }
}

void WlrConnection::onGlobal(void* self, wl_registry* registry, std::uint32_t name, const char* interface,
                             std::uint32_t version) {
    auto* connection = static_cast<WlrConnection*>(self);
    auto bind = [&](const wl_interface* type, std::uint32_t highest) {
        return wl_registry_bind(registry, name, type, std::min(version, highest));
    };
    if (std::strcmp(interface, wl_shm_interface.name) == 0 && !connection->shm_) {
        connection->shm_ = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !connection->seat_) {
        connection->seat_ = static_cast<wl_seat*>(bind(&wl_seat_interface, 1));
        wl_seat_add_listener(connection->seat_, &seatListener, connection);
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
        Output output;
        output.name = name;
        output.output = static_cast<wl_output*>(bind(&wl_output_interface, outputVersion));
        wl_output_add_listener(output.output, &outputListener, connection);
        connection->outputs_.push_back(output);
    } else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0) {
        connection->screencopyVersion_ = std::min(version, highestScreencopyVersion);
        connection->screencopy_ = static_cast<zwlr_screencopy_manager_v1*>(
            bind(&zwlr_screencopy_manager_v1_interface, highestScreencopyVersion));
    } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
        connection->pointers_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
            bind(&zwlr_virtual_pointer_manager_v1_interface, 1));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        connection->keyboards_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
            bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
        connection->dataControl_ =
            static_cast<zwlr_data_control_manager_v1*>(bind(&zwlr_data_control_manager_v1_interface, 1));
    } else if (std::strcmp(interface, zwlr_output_manager_v1_interface.name) == 0) {
        connection->outputManagerName_ = name;
        connection->outputManagerVersion_ = std::min(version, highestOutputManagerVersion);
    }
}

void WlrConnection::onGlobalRemove(void* self, wl_registry*, std::uint32_t name) {
    auto* connection = static_cast<WlrConnection*>(self);
    auto found = std::ranges::find(connection->outputs_, name, &Output::name);
    if (found != connection->outputs_.end()) {
        wl_output_destroy(found->output);
        connection->outputs_.erase(found);
    }
}

WlrConnection::Output* WlrConnection::find(wl_output* output) {
    auto found = std::ranges::find(outputs_, output, &Output::output);
    return found == outputs_.end() ? nullptr : &*found;
}

void WlrConnection::onGeometry(void* self, wl_output* output, std::int32_t x, std::int32_t y, std::int32_t,
                               std::int32_t, std::int32_t, const char*, const char*, std::int32_t) {
    if (auto* found = static_cast<WlrConnection*>(self)->find(output)) {
        found->frame.x = x;
        found->frame.y = y;
    }
}

void WlrConnection::onMode(void* self, wl_output* output, std::uint32_t flags, std::int32_t width,
                           std::int32_t height, std::int32_t) {
    auto* found = static_cast<WlrConnection*>(self)->find(output);
    if (found && (flags & WL_OUTPUT_MODE_CURRENT)) {
        found->pixelWidth = width;
        found->pixelHeight = height;
    }
}

void WlrConnection::onDone(void* self, wl_output* output) {
    if (auto* found = static_cast<WlrConnection*>(self)->find(output)) {
        found->frame.width = static_cast<double>(found->pixelWidth) / found->scale;
        found->frame.height = static_cast<double>(found->pixelHeight) / found->scale;
    }
}

void WlrConnection::onScale(void* self, wl_output* output, std::int32_t factor) {
    if (auto* found = static_cast<WlrConnection*>(self)->find(output)) {
        found->scale = std::max(factor, 1);
    }
}

void WlrConnection::onName(void* self, wl_output* output, const char* name) {
    if (auto* found = static_cast<WlrConnection*>(self)->find(output)) {
        found->connector = name;
    }
}

void WlrConnection::onCapabilities(void* self, wl_seat* seat, std::uint32_t capabilities) {
    auto* connection = static_cast<WlrConnection*>(self);
    if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !connection->keyboard_) {
        connection->keyboard_ = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(connection->keyboard_, &keyboardListener, connection);
    }
}

void WlrConnection::onSeatName(void*, wl_seat*, const char*) {}

void WlrConnection::onKeymap(void* self, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
    auto* connection = static_cast<WlrConnection*>(self);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
        void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (text != MAP_FAILED) {
            // The text ends with its terminating zero.
            connection->seatKeymap_.assign(static_cast<const char*>(text),
                                           strnlen(static_cast<const char*>(text), size));
            munmap(text, size);
        }
    }
    close(fd);
}

}  // namespace halvex
