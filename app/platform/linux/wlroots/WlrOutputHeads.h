#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/linux/wlroots/WlrConnection.h"

struct zwlr_output_manager_v1;
struct zwlr_output_head_v1;
struct zwlr_output_mode_v1;
struct zwlr_output_manager_v1_listener;
struct zwlr_output_head_v1_listener;
struct zwlr_output_mode_v1_listener;
struct zwlr_output_configuration_v1_listener;

namespace halvex {

// The heads (outputs, on or off) that wlr-output-management tells over `connection`, with their modes,
// read once at construction; and the switch of one head's mode.
class WlrOutputHeads {
  public:
    struct Mode {
        zwlr_output_mode_v1* mode = nullptr;
        int width = 0;
        int height = 0;
        // Millihertz; 0 when unknown.
        int refresh = 0;
    };
    struct Head {
        zwlr_output_head_v1* head = nullptr;
        std::string name;
        bool enabled = false;
        int transform = 0;
        std::vector<Mode> modes;
        // Index in `modes` of the current one, if the head has modes.
        std::optional<std::size_t> current;
    };

    // Throws RemoteError when the compositor offers no output management.
    explicit WlrOutputHeads(WlrConnection& connection);
    ~WlrOutputHeads();
    WlrOutputHeads(const WlrOutputHeads&) = delete;
    WlrOutputHeads& operator=(const WlrOutputHeads&) = delete;

    const Head* head(const std::string& name) const;
    // Whether the head shows part of the desktop: enabled, or shown as an output (sway 1.7 tells its
    // headless outputs disabled).
    bool shown(const Head& head) const;
    // Switches the head to its mode at `index`, or without one to a custom mode of that size; every other
    // head stays as it is. Whether the compositor applied it.
    bool switchMode(const Head& head, std::optional<std::size_t> index, int width, int height, int refresh);

  private:
    static void onHead(void* self, zwlr_output_manager_v1* manager, zwlr_output_head_v1* head);
    static void onDone(void* self, zwlr_output_manager_v1* manager, std::uint32_t serial);
    static void onManagerFinished(void* self, zwlr_output_manager_v1* manager);
    static const ::zwlr_output_manager_v1_listener managerListener;
    static const ::zwlr_output_head_v1_listener headListener;
    static const ::zwlr_output_mode_v1_listener modeListener;
    static const ::zwlr_output_configuration_v1_listener configurationListener;
    Head* find(zwlr_output_head_v1* head);
    Mode* find(zwlr_output_mode_v1* mode);

    WlrConnection& connection_;
    zwlr_output_manager_v1* manager_ = nullptr;
    std::vector<Head> heads_;
    std::uint32_t serial_ = 0;
    bool done_ = false;
    // How the last configuration ended: 1 applied, -1 refused or cancelled, 0 not yet.
    int outcome_ = 0;
};

}  // namespace halvex
