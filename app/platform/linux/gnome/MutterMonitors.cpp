/*
 * Reads GNOME's display configuration over the session bus and changes modes in it. Both entry
 * points start from GetCurrentState: mutterMonitors joins each connector's mode list with the
 * logical monitors that place it on the desktop, and mutterApplyMode sends the same layout back
 * with one mode name swapped, under the serial of the state it read. Monitors and modes have
 * string names on the bus but are hashes to callers, so a wanted one is found by hashing the names
 * again.
 */
#include "app/platform/linux/gnome/MutterMonitors.h"

#include <gio/gio.h>

#include <cmath>
#include <map>

#include "app/base/RemoteError.h"
#include "app/platform/linux/SessionBus.h"

namespace halvex {

namespace {

// The layout mode in which monitor frames are not divided by their scale.
constexpr std::uint32_t physicalLayout = 2;

struct Listed {
    std::vector<DisplayMode> modes;
    // The compositor's names of the modes, in the same order.
    std::vector<std::string> names;
    // Stays unset when no mode is flagged as current; mutterMonitors then leaves the monitor out.
    std::optional<DisplayMode> current;
    std::string currentName;
};

// Keyed by connector name because that is how the logical monitors refer to their entries.
std::map<std::string, Listed> listMonitors(GVariant* monitors) {
    std::map<std::string, Listed> listed;
    GVariantIter monitorIter;
    g_variant_iter_init(&monitorIter, monitors);
    const char* connector = nullptr;
    GVariant* modes = nullptr;
    // The strings are borrowed from the array, but `modes` is a new reference on each round.
    // g_variant_iter_next, unlike g_variant_iter_loop, does not free it, hence the unref at the
    // end of the body.
    while (g_variant_iter_next(&monitorIter, "((&s&s&s&s)@a(siiddada{sv})@a{sv})", &connector, nullptr,
                               nullptr, nullptr, &modes, nullptr)) {
        Listed& monitor = listed[connector];
        GVariantIter modeIter;
        g_variant_iter_init(&modeIter, modes);
        const char* id = nullptr;
        gint32 width = 0;
        gint32 height = 0;
        double refresh = 0;
        GVariant* properties = nullptr;
        while (g_variant_iter_next(&modeIter, "(&siidd@ad@a{sv})", &id, &width, &height, &refresh, nullptr,
                                   nullptr, &properties)) {
            DisplayMode mode;
            // modeNames compares against this same hash, so both must keep using one function or
            // no mode would be found.
            mode.modeID = mutterDisplayID(id);
            mode.width = mode.pixelWidth = static_cast<std::uint32_t>(width);
            mode.height = mode.pixelHeight = static_cast<std::uint32_t>(height);
            // Keeps two decimals, so 59.951 becomes 59.95.
            mode.refreshRate = std::round(refresh * 100) / 100;
            mode.usableForDesktop = true;
            monitor.modes.push_back(mode);
            monitor.names.emplace_back(id);
            gboolean current = FALSE;
            // The lookup fails when the key is absent, and such a mode counts as not current.
            if (g_variant_lookup(properties, "is-current", "b", &current) && current) {
                monitor.current = mode;
                monitor.currentName = id;
            }
            g_variant_unref(properties);
        }
        g_variant_unref(modes);
    }
    return listed;
}

// Each connector's current mode name, the wanted one's for `displayID`; none when it has no mode `modeID`.
std::optional<std::map<std::string, std::string>> modeNames(GVariant* monitors, std::uint32_t displayID,
                                                            std::uint32_t modeID) {
    std::map<std::string, std::string> chosen;
    bool found = false;
    for (const auto& [connector, monitor] : listMonitors(monitors)) {
        chosen[connector] = monitor.currentName;
        // The connector test sits in the loop condition, so other monitors' modes are not scanned
        // and they keep their current mode's name.
        for (std::size_t i = 0; mutterDisplayID(connector) == displayID && i < monitor.modes.size(); ++i) {
            if (monitor.modes[i].modeID == modeID) {
                chosen[connector] = monitor.names[i];
                found = true;
            }
        }
    }
    return found ? std::optional(std::move(chosen)) : std::nullopt;
}

// The logical monitors as they are, each connector in the mode `names` gives it.
void addLayout(GVariantBuilder& layout, GVariant* logical, std::map<std::string, std::string>& names) {
    GVariantIter logicalIter;
    g_variant_iter_init(&logicalIter, logical);
    gint32 x = 0;
    gint32 y = 0;
    double scale = 1;
    std::uint32_t transform = 0;
    gboolean primary = FALSE;
    GVariant* specs = nullptr;
    const char* connector = nullptr;
    while (g_variant_iter_next(&logicalIter, "(iidub@a(ssss)@a{sv})", &x, &y, &scale, &transform, &primary,
                               &specs, nullptr)) {
        GVariantBuilder assigned;
        g_variant_builder_init(&assigned, G_VARIANT_TYPE("a(ssa{sv})"));
        GVariantIter specIter;
        g_variant_iter_init(&specIter, specs);
        while (g_variant_iter_next(&specIter, "(&s&s&s&s)", &connector, nullptr, nullptr, nullptr)) {
            // Adding the builder to the tuple consumes it, so each connector needs a fresh one
            // even though the property set is empty.
            GVariantBuilder none;
            g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&assigned, "(ssa{sv})", connector, names[connector].c_str(), &none);
        }
        g_variant_unref(specs);
        g_variant_builder_add(&layout, "(iiduba(ssa{sv}))", x, y, scale, transform, primary, &assigned);
    }
}

}  // namespace

std::uint32_t mutterDisplayID(std::string_view connector) {
    // FNV-1a: the same name gives the same identifier in every process.
    std::uint32_t hash = 2166136261u;
    // Reading bytes as unsigned keeps values above 127 from being sign-extended before the XOR.
    for (unsigned char c : connector) {
        hash = (hash ^ c) * 16777619u;
    }
    // Zero is reserved for no display, so a name that hashes to it gets 1 instead.
    return hash == 0 ? 1 : hash;
}

// Starts from the logical monitors, so a connected monitor that is not part of the desktop does
// not appear. Monitors sharing a logical monitor each get an entry with the same origin.
std::vector<MutterMonitor> mutterMonitors() {
    auto* bus = sessionBus();
    std::vector<MutterMonitor> result;
    try {
        auto state = busCall(bus, "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                             "org.gnome.Mutter.DisplayConfig", "GetCurrentState", nullptr);
        GVariant* monitors = nullptr;
        GVariant* logical = nullptr;
        GVariant* properties = nullptr;
        g_variant_get(state.get(), "(u@a((ssss)a(siiddada{sv})a{sv})@a(iiduba(ssss)a{sv})@a{sv})", nullptr,
                      &monitors, &logical, &properties);
        auto listed = listMonitors(monitors);
        // Keeps this value when the compositor does not report the property, which means frames
        // are divided by the scale.
        std::uint32_t layout = 1;
        g_variant_lookup(properties, "layout-mode", "u", &layout);
        GVariantIter logicalIter;
        g_variant_iter_init(&logicalIter, logical);
        gint32 x = 0;
        gint32 y = 0;
        double scale = 1;
        gboolean primary = FALSE;
        GVariant* specs = nullptr;
        // Steps 0 to 3 are plain turns and 4 to 7 flipped ones. Step 1 gives (4 - 1) % 4 = 3
        // quarters, or 270 degrees clockwise, and step 5 gives the same through the remainder.
        std::uint32_t transform = 0;
        while (g_variant_iter_next(&logicalIter, "(iidub@a(ssss)@a{sv})", &x, &y, &scale, &transform,
                                   &primary, &specs, nullptr)) {
            bool mirrored = g_variant_n_children(specs) > 1;
            // The compositor turns counter-clockwise, a quarter per step; flipped ones turn the same way.
            int rotation = static_cast<int>((4 - transform % 4) % 4) * 90;
            GVariantIter specIter;
            g_variant_iter_init(&specIter, specs);
            const char* connector = nullptr;
            while (g_variant_iter_next(&specIter, "(&s&s&s&s)", &connector, nullptr, nullptr, nullptr)) {
                auto found = listed.find(connector);
                // Without a current mode there is no size to build the frame from.
                if (found == listed.end() || !found->second.current) {
                    continue;
                }
                const DisplayMode& mode = *found->second.current;
                // In a logical layout 3840 pixels at scale 1.5 make a frame 2560 wide; in the
                // physical one they stay 3840. A scale of zero or less counts as 1, so it never
                // becomes the divisor.
                double divisor = layout == physicalLayout || scale <= 0 ? 1 : scale;
                result.push_back({mutterDisplayID(connector), connector,
                                  Rect{double(x), double(y), std::round(mode.pixelWidth / divisor),
                                       std::round(mode.pixelHeight / divisor)},
                                  primary != FALSE, mirrored, rotation, found->second.modes,
                                  found->second.current});
            }
            g_variant_unref(specs);
        }
        g_variant_unref(monitors);
        g_variant_unref(logical);
        g_variant_unref(properties);
    } catch (...) {
        // The connection is a plain counted reference, so the failing path has to drop it too
        // before passing the error on.
        g_object_unref(bus);
        throw;
    }
    g_object_unref(bus);
    return result;
}

// ApplyMonitorsConfig takes a complete layout, so the current one is rebuilt around the new mode.
// False covers an unknown display or mode as well as a bus error.
bool mutterApplyMode(std::uint32_t displayID, std::uint32_t modeID) {
    // Null until sessionBus succeeds, which tells the handler below whether there is a reference
    // to drop.
    GDBusConnection* bus = nullptr;
    try {
        bus = sessionBus();
        auto state = busCall(bus, "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                             "org.gnome.Mutter.DisplayConfig", "GetCurrentState", nullptr);
        // Ties the request to the state it was built from; the compositor refuses it when the
        // configuration has changed in between.
        std::uint32_t serial = 0;
        GVariant* monitors = nullptr;
        GVariant* logical = nullptr;
        g_variant_get(state.get(), "(u@a((ssss)a(siiddada{sv})a{sv})@a(iiduba(ssss)a{sv})@a{sv})", &serial,
                      &monitors, &logical, nullptr);
        auto names = modeNames(monitors, displayID, modeID);
        g_variant_unref(monitors);
        if (!names) {
            g_variant_unref(logical);
            g_object_unref(bus);
            return false;
        }
        GVariantBuilder layout;
        g_variant_builder_init(&layout, G_VARIANT_TYPE("a(iiduba(ssa{sv}))"));
        addLayout(layout, logical, *names);
        g_variant_unref(logical);
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
        constexpr std::uint32_t temporary = 1;
        // g_variant_new consumes both builders, so neither is cleared afterwards.
        busCall(bus, "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                "org.gnome.Mutter.DisplayConfig", "ApplyMonitorsConfig",
                g_variant_new("(uua(iiduba(ssa{sv}))a{sv})", serial, temporary, &layout, &properties));
        g_object_unref(bus);
        return true;
    } catch (const RemoteError&) {
        if (bus) {
            g_object_unref(bus);
        }
        return false;
    }
}

}  // namespace halvex
