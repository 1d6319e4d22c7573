#pragma once

#include <wayland-client.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/base/Rect.h"

struct zwlr_screencopy_manager_v1;
struct zwlr_virtual_pointer_manager_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwlr_data_control_manager_v1;

namespace halvex {

// A client connection to the wlroots compositor of WAYLAND_DISPLAY with the globals this host uses bound,
// the outputs' placement read and the seat's keymap text when it has a keyboard. A connection belongs to
// one thread.
class WlrConnection {
  public:
    struct Output {
        // The output's global name, which is the same for every client: the display identifier.
        std::uint32_t name = 0;
        wl_output* output = nullptr;
        // In the compositor's layout, logical pixels (the mode divided by the scale).
        Rect frame;
        int pixelWidth = 0;
        int pixelHeight = 0;
        int scale = 1;
        // The compositor's name of the output (HEADLESS-1, HDMI-A-1); empty before wl_output version 4.
        std::string connector;
    };

    // Throws RemoteError when no compositor answers.
    WlrConnection();
    ~WlrConnection();
    WlrConnection(const WlrConnection&) = delete;
    WlrConnection& operator=(const WlrConnection&) = delete;

    wl_display* display() const { return display_; }
    wl_shm* shm() const { return shm_; }
    wl_seat* seat() const { return seat_; }
    zwlr_screencopy_manager_v1* screencopy() const { return screencopy_; }
    std::uint32_t screencopyVersion() const { return screencopyVersion_; }
    zwlr_virtual_pointer_manager_v1* pointers() const { return pointers_; }
    zwp_virtual_keyboard_manager_v1* keyboards() const { return keyboards_; }
    zwlr_data_control_manager_v1* dataControl() const { return dataControl_; }
    wl_registry* registry() const { return registry_; }
    // The output-management global's name and the version to bind (0 when there is none). Bound by whom
    // reads the heads, since the heads come at once to the listener set at binding.
    std::uint32_t outputManagerName() const { return outputManagerName_; }
    std::uint32_t outputManagerVersion() const { return outputManagerVersion_; }
    const std::vector<Output>& outputs() const { return outputs_; }
    const Output* output(std::uint32_t name) const;
    // The bounding box of every output.
    Rect layout() const;
    // The xkb keymap text the seat's keyboard has now; empty when it has none.
    const std::string& seatKeymap() const { return seatKeymap_; }

    // Sends the queued requests and handles the answers; throws RemoteError when the connection broke.
    void roundtrip();
    void flush();
    // Handles what the compositor has sent so far without waiting; throws RemoteError when the connection
    // broke. Keeps a connection that only sends from filling up with unread events.
    void dispatchQueued();

  private:
    static void onGlobal(void* self, wl_registry* registry, std::uint32_t name, const char* interface,
                         std::uint32_t version);
    static void onGlobalRemove(void* self, wl_registry* registry, std::uint32_t name);
    static void onGeometry(void* self, wl_output* output, std::int32_t x, std::int32_t y, std::int32_t width,
                           std::int32_t height, std::int32_t subpixel, const char* make, const char* model,
                           std::int32_t transform);
    static void onMode(void* self, wl_output* output, std::uint32_t flags, std::int32_t width,
                       std::int32_t height, std::int32_t refresh);
    static void onDone(void* self, wl_output* output);
    static void onScale(void* self, wl_output* output, std::int32_t factor);
    static void onName(void* self, wl_output* output, const char* name);
    static void onCapabilities(void* self, wl_seat* seat, std::uint32_t capabilities);
    static void onSeatName(void* self, wl_seat* seat, const char* name);
    static void onKeymap(void* self, wl_keyboard* keyboard, std::uint32_t format, int fd, std::uint32_t size);
    Output* find(wl_output* output);
    void release();

    static const wl_registry_listener registryListener;
    static const wl_output_listener outputListener;
    static const wl_seat_listener seatListener;
    static const wl_keyboard_listener keyboardListener;

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_shm* shm_ = nullptr;
    wl_seat* seat_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    zwlr_screencopy_manager_v1* screencopy_ = nullptr;
    std::uint32_t screencopyVersion_ = 0;
    zwlr_virtual_pointer_manager_v1* pointers_ = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboards_ = nullptr;
    zwlr_data_control_manager_v1* dataControl_ = nullptr;
    std::uint32_t outputManagerName_ = 0;
    std::uint32_t outputManagerVersion_ = 0;
    std::vector<Output> outputs_;
    std::string seatKeymap_;
};

}  // namespace halvex
