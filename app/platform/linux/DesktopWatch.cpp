/*
 * Waits for a hint that the desktop has changed by racing several waits and returning when the
 * first one ends. The constructor sets up the lasting watches once from the environment; `changed`
 * joins them with a wait on the connection that the given facts call for. A source that does not
 * exist waits forever, since returning at once would end the whole race. The caller is not told
 * which source ended it, so it has to read the facts again.
 */
#include "app/platform/linux/DesktopWatch.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/base/Log.h"
#include "app/base/RemoteError.h"
#include "app/platform/linux/wayland/WaylandConnectionLoss.h"
#include "app/platform/linux/x11/XConnectionLoss.h"

namespace halvex {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;

namespace {

// The log text in `socketWatch` spells this out as 5 s, so the two must change together.
constexpr auto recheckInterval = std::chrono::seconds(5);

struct SocketEntry {
    fs::path folder;
    std::string name;
};

// Where the socket of WAYLAND_DISPLAY is: a name in XDG_RUNTIME_DIR, or a path of its own.
std::optional<SocketEntry> waylandSocket(const std::string& display) {
    fs::path path(display);
    if (path.is_relative()) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || *runtime != '/') {
            return std::nullopt;
        }
        // With "wayland-0" and a runtime folder of /run/user/1000, the folder watched is
        // /run/user/1000 and the entry wayland-0.
        path = fs::path(runtime) / path;
    }
    return SocketEntry{path.parent_path(), path.filename().string()};
}

// Where the socket of a local X display (":1", ":1.0", "unix:1") is; none for a display on another host.
std::optional<SocketEntry> xSocket(const std::string& display) {
    auto colon = display.rfind(':');
    if (colon == std::string::npos || (colon != 0 && display.substr(0, colon) != "unix")) {
        return std::nullopt;
    }
    // For ":1.0" the colon is at 0 and the dot at 2, so 2 - 0 - 1 = 1 character is taken: "1".
    // Without a dot the count is huge and substr stops at the end of the string.
    auto number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return SocketEntry{"/tmp/.X11-unix", "X" + number};
}

asio::awaitable<void> sleep(const Executor& io, asio::steady_timer::duration duration) {
    asio::steady_timer timer(io, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> forever(const Executor& io) {
    // Asio caps an expiry that would overflow, so in practice this ends only by cancellation, when
    // another branch of the race finishes.
    co_await sleep(io, asio::steady_timer::duration::max());
}

}  // namespace

DesktopWatch::DesktopWatch(Executor io) : io_(std::move(io)) {
    compositorSocket_ = socketWatch("WAYLAND_DISPLAY");
    xSocket_ = socketWatch("DISPLAY");
    // `readDesktopFacts` asks the bus for these names only when there is a Wayland display, so
    // without one their changes would not matter.
    if (std::getenv("WAYLAND_DISPLAY")) {
        try {
            names_ = std::make_unique<BusNameWatch>(
                io_, std::vector<const char*>{"org.gnome.Mutter.RemoteDesktop", "org.gnome.Mutter.ScreenCast",
                                              "org.freedesktop.portal.Desktop"});
        } catch (const RemoteError&) {
            // Without a session bus (which is logged) no compositor's or portal's service can appear on it.
        }
    }
}

// Null has two meanings: an unset or empty variable leaves nothing to watch, while a socket that
// cannot be located or observed also sets `partial_`, which arms `fallback`.
std::unique_ptr<FolderEntryWatch> DesktopWatch::socketWatch(const char* variable) {
    const char* display = std::getenv(variable);
    if (!display || !*display) {
        return nullptr;
    }
    auto entry = std::string(variable) == "DISPLAY" ? xSocket(display) : waylandSocket(display);
    try {
        if (entry) {
            return std::make_unique<FolderEntryWatch>(io_, entry->folder, entry->name);
        }
    } catch (const boost::system::system_error& error) {
        Log::info(LogCategory::display, std::string("O soquete de ") + variable +
                                            " não pode ser observado (" + error.what() + ").");
    }
    Log::info(LogCategory::display,
              std::string("A área de trabalho de ") + variable + " é verificada de novo a cada 5 s.");
    partial_ = true;
    return nullptr;
}

asio::awaitable<void> DesktopWatch::changed(const DesktopFacts& facts) {
    // The first branch to succeed cancels the others; one that throws does not end the race while
    // another can still succeed.
    co_await (folderChanged(compositorSocket_.get()) || folderChanged(xSocket_.get()) || namesChanged() ||
              connectionLost(facts) || fallback());
}

asio::awaitable<void> DesktopWatch::folderChanged(FolderEntryWatch* watch) {
    if (!watch) {
        co_await forever(io_);
    }
    co_await watch->changed();
}

asio::awaitable<void> DesktopWatch::namesChanged() {
    if (!names_) {
        co_await forever(io_);
    }
    // A change that came between two calls is not lost: its notice is counted, and this wait then
    // returns without blocking.
    co_await names_->changed();
}

asio::awaitable<void> DesktopWatch::connectionLost(DesktopFacts facts) {
    // With no server to connect to, the other branches must tell of its arrival. The second test
    // catches a session that names no display, which counts as reachable although no X server
    // answers.
    if (!desktopReachable(facts) || (chooseDesktop(facts) == DesktopKind::x11 && !facts.x11Server)) {
        co_await forever(io_);
    }
    bool held = false;
    if (chooseDesktop(facts) == DesktopKind::x11) {
        held = co_await xConnectionLoss(io_);
    } else {
        held = co_await waylandConnectionLoss(io_);
    }
    // Without this pause the race would end at once, and a caller that waits again after each
    // return would spin.
    if (!held) {
        // It went between the facts and the connection, or takes no connection from here.
        co_await sleep(io_, recheckInterval);
    }
}

asio::awaitable<void> DesktopWatch::fallback() {
    if (!partial_) {
        co_await forever(io_);
    }
    co_await sleep(io_, recheckInterval);
}

}  // namespace halvex
