/*
 * Keeps the machine or its display awake through blocking D-Bus calls, and hides two unlike kinds
 * of hold behind one numeric identifier. `create` asks the service for the kind wanted and files
 * the descriptor or cookie it gets under a new number; `release` takes that entry out and undoes
 * it the way it was made. A mutex guards the map and the counter, and is not held during bus
 * calls.
 */
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "app/platform/PowerAssertions.h"

namespace halvex {

namespace {

// Bounds each method call, which blocks the calling thread while the service is silent; connecting
// to the bus is not covered.
constexpr int callTimeoutMs = 2000;

// Idle system sleep is blocked by a logind inhibitor (held as its file descriptor); idle display sleep by
// the desktop's screen saver inhibit cookie. Without a bus or a service there is no assertion and no error.
class DbusPowerAssertions final : public PowerAssertions {
  public:
    std::uint32_t create(Kind kind, std::string_view name) override {
        std::string why(name);
        Held held = kind == Kind::preventUserIdleSystemSleep ? inhibitSleep(why) : inhibitScreenSaver(why);
        // Both fields still at their defaults mean that nothing was taken, so a cookie of 0 is
        // read as a failure.
        if (held.fd < 0 && held.cookie == 0) {
            return 0;
        }
        std::lock_guard guard(lock_);
        auto id = next_++;
        held_[id] = held;
        return id;
    }

    void release(std::uint32_t assertion) override {
        Held held;
        {
            std::lock_guard guard(lock_);
            auto found = held_.find(assertion);
            if (found == held_.end()) {
                return;
            }
            held = found->second;
            // Erased under the lock, so a second release of the same identifier finds nothing and
            // cannot close a descriptor number that has been reused since.
            held_.erase(found);
        }
        if (held.fd >= 0) {
            // Closing the descriptor is what ends a logind inhibitor; no call is needed.
            close(held.fd);
        } else if (auto* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            auto* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                "org.freedesktop.ScreenSaver", "UnInhibit", g_variant_new("(u)", held.cookie), nullptr,
                G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, nullptr);
            if (reply) {
                g_variant_unref(reply);
            }
            g_object_unref(bus);
        }
    }

  private:
    // At most one field is set, according to the kind; `release` tells them apart by `fd`, for
    // which 0 is a valid value.
    struct Held {
        int fd = -1;
        std::uint32_t cookie = 0;
    };

    static Held inhibitSleep(const std::string& why) {
        Held held;
        auto* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
        if (!bus) {
            return held;
        }
        GUnixFDList* fds = nullptr;
        auto* reply = g_dbus_connection_call_with_unix_fd_list_sync(
            bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
            "Inhibit", g_variant_new("(ssss)", "idle:sleep", "Halvex Remote", why.c_str(), "block"),
            G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, &fds, nullptr, nullptr);
        if (reply && fds) {
            // The reply carries an index into the descriptor list, not the descriptor itself.
            gint32 index = 0;
            g_variant_get(reply, "(h)", &index);
            // This returns a duplicate, which stays open after the list is released below, or -1
            // on failure.
            held.fd = g_unix_fd_list_get(fds, index, nullptr);
        }
        if (reply) {
            g_variant_unref(reply);
        }
        if (fds) {
            g_object_unref(fds);
        }
        g_object_unref(bus);
        return held;
    }

    static Held inhibitScreenSaver(const std::string& why) {
        Held held;
        auto* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus) {
            return held;
        }
        auto* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
            "Inhibit", g_variant_new("(ss)", "Halvex Remote", why.c_str()), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, nullptr);
        if (reply) {
            g_variant_get(reply, "(u)", &held.cookie);
            g_variant_unref(reply);
        }
        g_object_unref(bus);
        return held;
    }

    std::mutex lock_;
    std::map<std::uint32_t, Held> held_;
    // Starts at 1 because 0 tells the caller that there is no assertion.
    std::uint32_t next_ = 1;
};

}  // namespace

std::shared_ptr<PowerAssertions> PowerAssertions::make() {
    return std::make_shared<DbusPowerAssertions>();
}

}  // namespace halvex
