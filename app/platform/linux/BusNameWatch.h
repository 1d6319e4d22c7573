#pragma once

#include <gio/gio.h>

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <vector>

#include "app/base/Executors.h"
#include "app/platform/linux/BorrowedDescriptor.h"

namespace halvex {

// Names on the session bus (a compositor's services, the desktop's portals) gaining or losing their owner,
// told by the bus's NameOwnerChanged. GDBus hands its notices to a private GLib context, which this wakes
// through the I/O context: no GLib main loop needs to run. Main executor only.
class BusNameWatch {
  public:
    // Throws RemoteError when there is no session bus.
    BusNameWatch(const Executor& io, const std::vector<const char*>& names);
    ~BusNameWatch();
    BusNameWatch(const BusNameWatch&) = delete;
    BusNameWatch& operator=(const BusNameWatch&) = delete;

    // Until a name's owner has changed since the previous wait returned (or since the watch began).
    boost::asio::awaitable<void> changed();

  private:
    static void noticed(GDBusConnection*, const gchar*, const gchar*, gpointer self);
    static void noticed(GDBusConnection*, const gchar*, gpointer self);

    GMainContext* context_;
    std::unique_ptr<BorrowedDescriptor> wakeUp_;
    std::vector<guint> watches_;
    unsigned notices_ = 0;
    unsigned delivered_ = 0;
};

}  // namespace halvex
