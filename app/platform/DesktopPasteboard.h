#pragma once

#include <memory>

#include "app/platform/Pasteboard.h"

namespace halvex {

// The pasteboard of this desktop: where the compositor shares its clipboard only with its remote-desktop
// session (GNOME on Wayland), that session's clipboard while one runs; on a wlroots desktop the seat's
// clipboard through data control; else `application`'s.
std::shared_ptr<Pasteboard> desktopPasteboard(std::shared_ptr<Pasteboard> application);

}  // namespace halvex
