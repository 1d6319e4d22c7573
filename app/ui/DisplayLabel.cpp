/*
 * Names a display for the picker by its role or number, then by its size.
 */
#include "app/ui/DisplayLabel.h"

namespace halvex {

std::string displayLabel(const ShareableDisplay& display, std::uint32_t mainDisplayID) {
    auto name = display.displayID == mainDisplayID ? std::string("Principal")
                                                   : "Monitor " + std::to_string(display.displayID);
    // The casts cut any fraction, so 1512.0 reads 1512.
    return name + " · " + std::to_string(static_cast<long long>(display.frame.width)) + " × " +
           std::to_string(static_cast<long long>(display.frame.height));
}

}  // namespace halvex
