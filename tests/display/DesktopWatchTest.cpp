// The desktop's watch tells each change as it happens, with the real X server, sockets and bus.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/platform/linux/DesktopWatch.h"
#include "support/WaitUntil.h"
#include "support/XvfbServer.h"
#include "wayland/PrivateBus.h"

namespace halvex::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What is not told must not end a wait within this.
constexpr auto quiet = 300ms;

class DesktopWatchTest : public ::testing::Test {
  protected:
    DesktopWatchTest() {
        folder = fs::temp_directory_path() / ("halvex-watch-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        for (const char* name :
             {"WAYLAND_DISPLAY", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_TYPE"}) {
            unsetenv(name);
        }
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    }
    ~DesktopWatchTest() override {
        // The wait still running ends before the watch it uses.
        stop.emit(boost::asio::cancellation_type::terminal);
        runUntil(io, [this] { return told; });
        watch.reset();
        fs::remove_all(folder);
    }

    // Starts a wait for a change of the desktop that `facts` describe; `told` once it ended.
    void waitForAChange(const DesktopFacts& facts) {
        told = false;
        boost::asio::co_spawn(
            io, watch->changed(facts),
            boost::asio::bind_cancellation_slot(stop.slot(), [this](std::exception_ptr) { told = true; }));
    }
    // Lets the changes the watch tells at its start (every name's first owner) pass.
    void settle(const DesktopFacts& facts) {
        do {
            waitForAChange(facts);
        } while (runUntil(
            io, [this] { return told; }, quiet));
    }
    bool toldAfter(const std::function<void()>& change) {
        EXPECT_FALSE(told) << "told before the change";
        change();
        return runUntil(
            io, [this] { return told; }, 5s);
    }

    fs::path folder;
    boost::asio::io_context io;
    boost::asio::cancellation_signal stop;
    std::unique_ptr<DesktopWatch> watch;
    bool told = true;
};

// A listening socket at `path`, as a compositor makes it.
int listenAt(const fs::path& path) {
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener, 4), 0);
    return listener;
}

TEST_F(DesktopWatchTest, AnXServerKilledAndStartedAgainIsToldAtOnce) {
    XvfbServer xvfb(640, 480);
    watch = std::make_unique<DesktopWatch>(io.get_executor());
    auto facts = readDesktopFacts();
    ASSERT_TRUE(facts.x11Server);
    settle(facts);
    runQuietPeriod(io, quiet);
    EXPECT_TRUE(toldAfter([&] { xvfb.kill(); }));

    facts = readDesktopFacts();
    EXPECT_FALSE(facts.x11Server);
    EXPECT_FALSE(desktopReachable(facts));
    settle(facts);
    EXPECT_TRUE(toldAfter([&] { xvfb.restart(); }));
    EXPECT_TRUE(desktopReachable(readDesktopFacts()));
}

TEST_F(DesktopWatchTest, ACompositorsSocketAndItsBrokenConnectionAreToldAtOnce) {
    setenv("WAYLAND_DISPLAY", "wayland-watch", 1);
    watch = std::make_unique<DesktopWatch>(io.get_executor());
    DesktopFacts missing{"wayland", true};
    settle(missing);
    int listener = -1;
    EXPECT_TRUE(toldAfter([&] { listener = listenAt(folder / "wayland-watch"); }));

    // A wlroots compositor in use: the watch holds a connection to it, and its end is told.
    DesktopFacts wlroots{"wayland", true, false, false, true};
    settle(wlroots);
    int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    runQuietPeriod(io, quiet);
    EXPECT_TRUE(toldAfter([&] { ::close(accepted); }));
    ::close(listener);
}

TEST_F(DesktopWatchTest, GnomesNamesOnTheBusTakenAndLeftAreToldAtOnce) {
    PrivateBus bus(folder);
    ASSERT_FALSE(bus.address().empty());
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    setenv("WAYLAND_DISPLAY", "wayland-watch", 1);
    watch = std::make_unique<DesktopWatch>(io.get_executor());
    DesktopFacts missing{"wayland", true};
    settle(missing);

    GError* error = nullptr;
    auto* mutter = g_dbus_connection_new_for_address_sync(
        bus.address().c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_TRUE(mutter) << error->message;
    EXPECT_TRUE(toldAfter([&] {
        auto* reply = g_dbus_connection_call_sync(mutter, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.gnome.Mutter.ScreenCast", 0u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        ASSERT_TRUE(reply);
        g_variant_unref(reply);
    }));
    settle(missing);
    // The owner's end, as mutter's death is seen on the bus.
    EXPECT_TRUE(toldAfter([&] {
        g_dbus_connection_close_sync(mutter, nullptr, nullptr);
        g_object_unref(mutter);
    }));
}

}  // namespace
}  // namespace halvex::test
