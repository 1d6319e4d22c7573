/*
 * Hands out one shared compositor session, held here only by a weak pointer, so the callers'
 * shared pointers decide how long it lives. Lookups take the lock, and two of them fall back on
 * open() when the session they want is not there. open() must run with the lock already held: the
 * mutex is not recursive, and it replaces the remembered session.
 */
#include "app/platform/linux/gnome/MutterSessions.h"

#include <algorithm>

#include "app/base/RemoteError.h"
#include "app/platform/linux/gnome/MutterMonitors.h"

namespace halvex {

std::shared_ptr<MutterRemoteDesktop> MutterSessions::open(std::uint32_t displayID) {
    auto monitors = mutterMonitors();
    auto found = std::ranges::find_if(monitors, [displayID](const MutterMonitor& monitor) {
        return displayID == 0 ? monitor.primary : monitor.displayID == displayID;
    });
    if (found == monitors.end()) {
        // Only display 0 may fall back, to the first monitor when none is marked primary; an
        // unknown nonzero ID throws.
        if (displayID != 0 || monitors.empty()) {
            throw RemoteError::unavailable("Não foi possível capturar a tela.");
        }
        found = monitors.begin();
    }
    auto session = std::make_shared<MutterRemoteDesktop>(found->connector, found->frame);
    running_ = session;
    return session;
}

std::shared_ptr<MutterRemoteDesktop> MutterSessions::forDisplay(std::uint32_t displayID) {
    std::lock_guard guard(lock_);
    auto session = running_.lock();
    if (session && mutterDisplayID(session->connector()) == displayID) {
        return session;
    }
    return open(displayID);
}

std::shared_ptr<MutterRemoteDesktop> MutterSessions::current() {
    std::lock_guard guard(lock_);
    if (auto session = running_.lock()) {
        return session;
    }
    return open(0);
}

std::shared_ptr<MutterRemoteDesktop> MutterSessions::live() {
    std::lock_guard guard(lock_);
    return running_.lock();
}

}  // namespace halvex
