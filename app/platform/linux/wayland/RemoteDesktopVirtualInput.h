#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "app/platform/VirtualInput.h"
#include "app/platform/linux/keys/WheelClicks.h"
#include "app/platform/linux/wayland/RemoteDesktopInput.h"
#include "app/platform/linux/wayland/WaylandKeymap.h"

namespace halvex {

// The virtual pointer and keyboard of a compositor's remote-desktop session (GNOME's own or the desktop
// portal's), whose calls are these verbs. Scrolling goes as wheel clicks. A character is typed as its keysym,
// which the compositor types on the key of the active layout that carries it, or as the dead key and base
// letter that compose it; a character that neither types goes as its keysym alone, told of once in the log.
class RemoteDesktopVirtualInput : public VirtualInput {
  public:
    RemoteDesktopVirtualInput(std::shared_ptr<RemoteDesktopInput> session,
                              std::shared_ptr<WaylandKeymap> keymap);

    void movePointer(Point at) override;
    void pointerButton(std::uint32_t evdevButton, bool pressed) override;
    void pointerAxis(std::int32_t horizontalPixels, std::int32_t verticalPixels) override;
    void key(std::uint32_t evdevCode, bool pressed) override;
    void text(std::u32string_view characters) override;

  private:
    void scroll(WheelClicks& axis, std::int32_t pixels, bool horizontal);
    void tap(xkb_keysym_t keysym);

    std::shared_ptr<RemoteDesktopInput> session_;
    std::shared_ptr<WaylandKeymap> keymap_;
    WheelClicks vertical_;
    WheelClicks horizontal_;
    // Whether a character without a key was told of: once is enough for a session.
    bool untypedLogged_ = false;
};

// The keysyms that type `scalar` on `keymap` in `layout`, one tap each: the keysym itself, or a dead key
// and a base letter; empty when the layout cannot type it.
std::vector<xkb_keysym_t> keysymsTyping(char32_t scalar, xkb_keymap* keymap, xkb_layout_index_t layout);

}  // namespace halvex
