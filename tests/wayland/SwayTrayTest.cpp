// The tray item through the desktop's status notifier: runs inside tests/wayland/sway-session.sh with
// halvex-remote in its bin folder; the test starts swaybar, whose tray is the status notifier host.
#include <gio/gio.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "WaylandSessionFiles.h"
#include "support/ChildProcess.h"
#include "support/WaitUntil.h"

namespace halvex::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Unref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, Unref>;

const char watcher[] = "org.kde.StatusNotifierWatcher";

// A method's answer on the session bus, or null; a test that needs the answer reports `why`.
Variant call(const std::string& destination, const std::string& path, const char* interface,
             const char* method, GVariant* parameters, std::string* why = nullptr) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GVariant* reply = bus ? g_dbus_connection_call_sync(
                                bus, destination.c_str(), path.c_str(), interface, method, parameters,
                                nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error)
                          : nullptr;
    if (bus) {
        g_object_unref(bus);
    }
    if (!reply) {
        if (why) {
            *why = std::string(method) + " on " + destination + path + ": " + error->message;
        }
        g_error_free(error);
    }
    return Variant(reply);
}

Variant property(const std::string& destination, const std::string& path, const char* interface,
                 const char* name, std::string* why = nullptr) {
    auto reply = call(destination, path, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", interface, name), why);
    GVariant* value = nullptr;
    if (reply) {
        g_variant_get(reply.get(), "(v)", &value);
    }
    return Variant(value);
}

struct Item {
    std::string service;
    std::string path;
};

// The item the watcher holds for the program `pid`. The watcher names an item by its bus name and path,
// or by its bus name alone for the standard path.
std::optional<Item> itemOf(pid_t pid) {
    auto items = property(watcher, "/StatusNotifierWatcher", watcher, "RegisteredStatusNotifierItems");
    for (gsize i = 0; items && i < g_variant_n_children(items.get()); ++i) {
        Variant entry(g_variant_get_child_value(items.get(), i));
        std::string name = g_variant_get_string(entry.get(), nullptr);
        auto slash = name.find('/');
        Item item{name.substr(0, slash),
                  slash == std::string::npos ? "/StatusNotifierItem" : name.substr(slash)};
        auto owner = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "GetConnectionUnixProcessID", g_variant_new("(s)", item.service.c_str()));
        guint32 ownerPid = 0;
        if (owner) {
            g_variant_get(owner.get(), "(u)", &ownerPid);
        }
        if (static_cast<pid_t>(ownerPid) == pid) {
            return item;
        }
    }
    return std::nullopt;
}

bool panelReady() {
    auto hosted = property(watcher, "/StatusNotifierWatcher", watcher, "IsStatusNotifierHostRegistered");
    return hosted && g_variant_get_boolean(hosted.get());
}

// The labels of a dbusmenu layout node (ia{sv}av) and its children, by item id.
void collectLabels(GVariant* node, std::map<std::string, int>& labels) {
    gint32 id = 0;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &id, &properties, &children);
    const char* label = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &label)) {
        labels[label] = id;
    }
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        Variant boxed(g_variant_get_child_value(children, i));
        Variant child(g_variant_get_variant(boxed.get()));
        collectLabels(child.get(), labels);
    }
    g_variant_unref(properties);
    g_variant_unref(children);
}

// The windowed application as a native Wayland client, its settings in the session's home.
std::unique_ptr<ChildProcess> startApplication() {
    auto home = sessionFolder() / "home";
    fs::create_directories(home / ".config");
    fs::create_directories(home / ".local/share");
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{"halvex-remote", "--service", "http://127.0.0.1:9"},
        std::vector<std::string>{"QT_QPA_PLATFORM=wayland", "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                 "XDG_DATA_HOME=" + (home / ".local/share").string()});
}

TEST(SwayTrayTest, TheTrayItemReachesThePanelWithItsMenuWhetherThePanelStartsBeforeOrAfterIt) {
    ASSERT_FALSE(sessionFolder().empty()) << "run through sway-session.sh";
    ASSERT_FALSE(panelReady());
    // At log-in the application can start before the panel does.
    auto early = startApplication();
    // Its window comes after its tray item.
    ASSERT_TRUE(waitUntil(
        [] { return std::system("swaymsg -t get_tree | grep -q '\"app_id\": \"halvex-remote\"'") == 0; },
        10s));
    std::ofstream(sessionFolder() / "sway.conf", std::ios::app)
        << "bar {\n    position top\n    tray_output *\n}\n";
    ASSERT_EQ(std::system("swaymsg reload >/dev/null"), 0);
    ASSERT_TRUE(waitUntil(panelReady, 10s)) << fileText(sessionFolder() / "sway.log");
    std::optional<Item> item;
    ASSERT_TRUE(waitUntil([&] { return (item = itemOf(early->pid())).has_value(); }, 30s));

    std::string why;
    auto menuPath = property(item->service, item->path, "org.kde.StatusNotifierItem", "Menu", &why);
    ASSERT_TRUE(menuPath) << why;
    std::string menu = g_variant_get_string(menuPath.get(), nullptr);
    auto layout = call(item->service, menu, "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), &why);
    ASSERT_TRUE(layout) << why;
    Variant root(g_variant_get_child_value(layout.get(), 1));
    std::map<std::string, int> labels;
    collectLabels(root.get(), labels);
    for (const auto* text : {"Desligado", "Disponibilizar este computador", "Desconectar iPad",
                             "Abrir janela", "Encerrar Halvex Remote"}) {
        EXPECT_TRUE(labels.contains(text)) << text;
    }
    // The tool tip carries the status that heads the menu.
    auto tip = property(item->service, item->path, "org.kde.StatusNotifierItem", "ToolTip", &why);
    ASSERT_TRUE(tip) << why;
    const char* title = nullptr;
    g_variant_get_child(tip.get(), 2, "&s", &title);
    EXPECT_STREQ(title, "Halvex Remote: Desligado");

    // Choosing "Encerrar Halvex Remote" in the panel's menu ends the application.
    ASSERT_TRUE(labels.contains("Encerrar Halvex Remote"));
    auto clicked =
        call(item->service, menu, "com.canonical.dbusmenu", "Event",
             g_variant_new("(isvu)", labels["Encerrar Halvex Remote"], "clicked", g_variant_new_int32(0), 0u),
             &why);
    EXPECT_TRUE(clicked) << why;
    EXPECT_EQ(early->wait(20s), 0);

    // Started while the panel runs, the item is there as well.
    auto late = startApplication();
    EXPECT_TRUE(waitUntil([&] { return itemOf(late->pid()).has_value(); }, 30s));
}

}  // namespace
}  // namespace halvex::test
