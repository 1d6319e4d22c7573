#pragma once

#include <QDBusServiceWatcher>
#include <QTimer>

#include <functional>

namespace halvex {

// Waits for the desktop's status notifier host (the panel that shows tray items where there is no X11
// tray), as the session's org.kde.StatusNotifierWatcher tells. Qt looks for one only once per process,
// when it makes its first tray item, so a tray item made before the panel has started (the application
// started at log-in) never appears. Main thread only.
class QtStatusNotifierHost {
  public:
    // Calls `ready` once, from the event loop, when a host is registered (soon when one already is).
    explicit QtStatusNotifierHost(std::function<void()> ready);

  private:
    void check();

    std::function<void()> ready_;
    QDBusServiceWatcher watcher_;
    // The receiver of the watcher's signal: a bus signal reaches a slot named by its signature only.
    QTimer recheck_;
};

}  // namespace halvex
