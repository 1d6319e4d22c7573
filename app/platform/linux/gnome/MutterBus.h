#pragma once

#include <gio/gio.h>

#include <string>

namespace halvex {

constexpr int mutterCallTimeoutMs = 3000;

// The answer of one call on the session bus, owned.
class MutterReply {
  public:
    explicit MutterReply(GVariant* value) : value_(value) {}
    ~MutterReply();
    MutterReply(const MutterReply&) = delete;
    MutterReply& operator=(const MutterReply&) = delete;

    GVariant* get() const { return value_; }
    // The answer's one object path.
    std::string path() const;
    // The answer's one variant holding a string (a property read).
    std::string boxedString() const;

  private:
    GVariant* value_;
};

// A new reference to the session bus; throws RemoteError when there is none.
GDBusConnection* mutterBus();
// Calls `method` and waits for its answer; throws RemoteError with the service's own reason.
MutterReply mutterCall(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                       const char* method, GVariant* parameters);
// Whether `name` has an owner on the session bus.
bool mutterNameOwned(GDBusConnection* bus, const char* name);

}  // namespace halvex
