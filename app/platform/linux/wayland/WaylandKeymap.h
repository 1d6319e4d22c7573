#pragma once

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <memory>

namespace halvex {

// The keymap the compositor gives its clients, read as a Wayland client of WAYLAND_DISPLAY (connected on
// the first look): the layouts its keys type in and the active one. Used on the main thread only.
class WaylandKeymap {
  public:
    WaylandKeymap();
    ~WaylandKeymap();
    WaylandKeymap(const WaylandKeymap&) = delete;
    WaylandKeymap& operator=(const WaylandKeymap&) = delete;

    // The keymap now (a new reference), or null when the compositor gave none.
    std::shared_ptr<xkb_keymap> keymap();
    // The active layout of `keymap()`.
    xkb_layout_index_t layout() const { return layout_; }

  private:
    void connect();
    static void onGlobal(void* self, wl_registry* registry, std::uint32_t name, const char* interface,
                         std::uint32_t version);
    static void onCapabilities(void* self, wl_seat* seat, std::uint32_t capabilities);
    static void onKeymap(void* self, wl_keyboard* keyboard, std::uint32_t format, int fd, std::uint32_t size);
    static void onModifiers(void* self, wl_keyboard* keyboard, std::uint32_t serial, std::uint32_t depressed,
                            std::uint32_t latched, std::uint32_t locked, std::uint32_t group);

    bool connected_ = false;
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    xkb_context* context_ = nullptr;
    std::shared_ptr<xkb_keymap> keymap_;
    xkb_layout_index_t layout_ = 0;
};

}  // namespace halvex
