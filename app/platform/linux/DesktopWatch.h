#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "app/base/Executors.h"
#include "app/platform/linux/BusNameWatch.h"
#include "app/platform/linux/DesktopBackend.h"
#include "app/platform/linux/FolderEntryWatch.h"

namespace halvex {

// Tells when this session's desktop may have changed, so that its facts are read again: the socket of
// WAYLAND_DISPLAY or of the X display made or removed, GNOME's and the portals' names on the session bus
// taking or losing their owner, and the connection to the desktop in use broken. Where one of these cannot
// be watched (an X server on another host, a socket folder that is missing) it looks again every few
// seconds instead. Main executor only.
class DesktopWatch {
  public:
    explicit DesktopWatch(Executor io);

    // Until the desktop that `facts` were read from may have changed.
    boost::asio::awaitable<void> changed(const DesktopFacts& facts);

  private:
    std::unique_ptr<FolderEntryWatch> socketWatch(const char* variable);
    boost::asio::awaitable<void> folderChanged(FolderEntryWatch* watch);
    boost::asio::awaitable<void> namesChanged();
    boost::asio::awaitable<void> connectionLost(DesktopFacts facts);
    boost::asio::awaitable<void> fallback();

    Executor io_;
    std::unique_ptr<FolderEntryWatch> compositorSocket_;
    std::unique_ptr<FolderEntryWatch> xSocket_;
    std::unique_ptr<BusNameWatch> names_;
    // A source above cannot be watched: the slow re-check stands in for it.
    bool partial_ = false;
};

}  // namespace halvex
