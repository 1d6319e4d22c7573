/*
 * Answers which monitors can be shared and which is the main one, querying the display
 * configuration afresh on each call.
 */
#include "app/platform/linux/gnome/MutterDisplays.h"

#include "app/base/RemoteError.h"
#include "app/platform/linux/gnome/MutterMonitors.h"

namespace halvex {

boost::asio::awaitable<std::vector<ShareableDisplay>> MutterDisplays::shareable() {
    std::vector<ShareableDisplay> displays;
    for (const auto& monitor : mutterMonitors()) {
        displays.push_back({monitor.displayID, monitor.frame});
    }
    co_return displays;
}

std::uint32_t MutterDisplays::mainDisplayID() {
    try {
        auto monitors = mutterMonitors();
        for (const auto& monitor : monitors) {
            if (monitor.primary) {
                return monitor.displayID;
            }
        }
        return monitors.empty() ? 0 : monitors.front().displayID;
    } catch (const RemoteError&) {
        // Zero means no display, as it does for an empty monitor list, and mutterDisplayID never
        // yields it; shareable lets the same error through.
        return 0;
    }
}

}  // namespace halvex
