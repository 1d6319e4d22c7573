#include "app/platform/linux/wayland/WaylandKeymap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace halvex {

namespace {

void ignoreEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void ignoreLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void ignoreKey(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void ignoreRepeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
void ignoreSeatName(void*, wl_seat*, const char*) {}
void ignoreGlobalRemove(void*, wl_registry*, std::uint32_t) {}

}  // namespace

WaylandKeymap::WaylandKeymap() : context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {}

void WaylandKeymap::connect() {
    connected_ = true;
    display_ = context_ ? wl_display_connect(nullptr) : nullptr;
    if (!display_) {
        return;
    }
    static const wl_registry_listener registryListener{&WaylandKeymap::onGlobal, &ignoreGlobalRemove};
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &registryListener, this);
}

WaylandKeymap::~WaylandKeymap() {
    if (keyboard_) {
        wl_keyboard_destroy(keyboard_);
    }
    if (seat_) {
        wl_seat_destroy(seat_);
    }
    if (registry_) {
        wl_registry_destroy(registry_);
    }
    if (display_) {
        wl_display_disconnect(display_);
    }
    keymap_.reset();
    if (context_) {
        xkb_context_unref(context_);
    }
}

std::shared_ptr<xkb_keymap> WaylandKeymap::keymap() {
    if (!connected_) {
        connect();
    }
    // A round trip each for the globals, the seat's capabilities and the keyboard's keymap until there is
    // one; then one brings in a keymap or layout the compositor changed since the last look.
    for (int i = 0; display_ && i < (keymap_ ? 1 : 3); ++i) {
        wl_display_roundtrip(display_);
    }
    return keymap_;
}

void WaylandKeymap::onGlobal(void* self, wl_registry* registry, std::uint32_t name, const char* interface,
                             std::uint32_t version) {
    auto* keymap = static_cast<WaylandKeymap*>(self);
    if (keymap->seat_ || std::strcmp(interface, wl_seat_interface.name) != 0) {
        return;
    }
    static const wl_seat_listener seatListener{&WaylandKeymap::onCapabilities, &ignoreSeatName};
    keymap->seat_ = static_cast<wl_seat*>(
        wl_registry_bind(registry, name, &wl_seat_interface, std::min<std::uint32_t>(version, 5)));
    wl_seat_add_listener(keymap->seat_, &seatListener, self);
}

void WaylandKeymap::onCapabilities(void* self, wl_seat* seat, std::uint32_t capabilities) {
    auto* keymap = static_cast<WaylandKeymap*>(self);
    if (keymap->keyboard_ || !(capabilities & WL_SEAT_CAPABILITY_KEYBOARD)) {
        return;
    }
    static const wl_keyboard_listener keyboardListener{
        &WaylandKeymap::onKeymap,    &ignoreEnter, &ignoreLeave, &ignoreKey,
        &WaylandKeymap::onModifiers, &ignoreRepeat};
    keymap->keyboard_ = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(keymap->keyboard_, &keyboardListener, self);
}

void WaylandKeymap::onKeymap(void* self, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
    auto* keymap = static_cast<WaylandKeymap*>(self);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
        void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (text != MAP_FAILED) {
            // The text ends with its terminating zero, which the parser must not see as content.
            auto* compiled =
                xkb_keymap_new_from_buffer(keymap->context_, static_cast<const char*>(text),
                                           strnlen(static_cast<const char*>(text), size),
                                           XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
            munmap(text, size);
            if (compiled) {
                keymap->keymap_.reset(compiled, &xkb_keymap_unref);
                keymap->layout_ = 0;
            }
        }
    }
    close(fd);
}

void WaylandKeymap::onModifiers(void* self, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t,
                                std::uint32_t, std::uint32_t group) {
    static_cast<WaylandKeymap*>(self)->layout_ = group;
}

}  // namespace halvex
