#pragma once

#include <gio/gio.h>

#include <string>

#include "app/base/RemoteError.h"

namespace halvex {

constexpr int busCallTimeoutMs = 3000;

// The answer of one call on the session bus, owned.
class BusReply {
  public:
    explicit BusReply(GVariant* value) : value_(value) {}
    ~BusReply();
    BusReply(const BusReply&) = delete;
    BusReply& operator=(const BusReply&) = delete;

    GVariant* get() const { return value_; }
    // The answer's one object path.
    std::string path() const;
    // The answer's one variant holding a string (a property read).
    std::string boxedString() const;

  private:
    GVariant* value_;
};

// The user's text for a failed call on the desktop's bus: whether the desktop is gone or refused. The
// service's own reason goes to the log only.
RemoteError desktopCallFailure(const char* service, const char* method, const GError* error);
// A new reference to the session bus; throws RemoteError when there is none.
GDBusConnection* sessionBus();
// Calls `method` and waits for its answer; throws desktopCallFailure's RemoteError.
BusReply busCall(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                 const char* method, GVariant* parameters);
// Whether `name` has an owner on the session bus.
bool busNameOwned(GDBusConnection* bus, const char* name);

}  // namespace halvex
