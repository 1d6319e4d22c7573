/*
 * Runs a GNOME remote-desktop session with a screen cast of one monitor tied to it, sends input
 * into it and shares a text clipboard through it. The constructor creates both sessions, starts
 * them, waits for the PipeWire node and only then enables the clipboard; end undoes this, from the
 * destructor or after a failure. Input is sent without waiting for an answer, whereas clipboard
 * calls block. The offered text is used by callers and by the signal handler, so lock_ guards it.
 */
#include "app/platform/linux/gnome/MutterRemoteDesktop.h"

#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "app/base/RemoteError.h"
#include "app/platform/linux/SessionBus.h"

namespace halvex {

namespace {

constexpr const char* remoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* screenCast = "org.gnome.Mutter.ScreenCast";
// Metadata: the sprite and its position travel beside the picture, which is composited here.
constexpr std::uint32_t cursorAsMetadata = 2;
// Counted from the return of Start, not from the creation of the sessions.
constexpr auto nodeTimeout = std::chrono::seconds(5);
// Evdev code of a key that types nothing when pressed alone, so it can make the virtual keyboard
// appear.
constexpr std::uint32_t leftShift = 42;
constexpr gulong devicesSettleUs = 200000;
constexpr const char* textType = "text/plain;charset=utf-8";
// Applies to each wait for more data, not to the whole read; textLimit bounds the total.
constexpr int readTimeoutMs = 2000;
constexpr std::size_t textLimit = 16 * 1024 * 1024;

// The one descriptor an answer carries, or -1.
int takeDescriptor(GUnixFDList* descriptors) {
    // g_unix_fd_list_get returns a duplicate that the caller must close, so it outlives the list
    // released below.
    int fd = descriptors && g_unix_fd_list_get_length(descriptors) > 0
                 ? g_unix_fd_list_get(descriptors, 0, nullptr)
                 : -1;
    if (descriptors) {
        g_object_unref(descriptors);
    }
    return fd;
}

// `node` points at a local variable of startForNode, which must unsubscribe before it returns.
void onStreamAdded(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                   gpointer node) {
    std::uint32_t id = 0;
    g_variant_get(parameters, "(u)", &id);
    *static_cast<std::optional<std::uint32_t>*>(node) = id;
}

}  // namespace

MutterRemoteDesktop::MutterRemoteDesktop(const std::string& connector, Rect frame)
    : connector_(connector), frame_(frame) {
    bus_ = sessionBus();
    try {
        createSessions();
        node_ = startForNode();
        // On a seat without devices the virtual pointer and keyboard appear with their first event, which
        // is lost: make them appear now and give clients a moment to bind them.
        notify("NotifyPointerMotionRelative", g_variant_new("(dd)", 0.0, 0.0));
        keyboardKeycode(leftShift, true);
        keyboardKeycode(leftShift, false);
        g_usleep(devicesSettleUs);
        // Subscribed before the clipboard is enabled, so the first owner change is not missed.
        // GLib delivers these signals in the main context that is the thread's default here, so
        // pastes are served only while that context is being run.
        selectionSignals_ = g_dbus_connection_signal_subscribe(
            bus_, remoteDesktop, "org.gnome.Mutter.RemoteDesktop.Session", nullptr, session_.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &MutterRemoteDesktop::onSelection, this, nullptr);
        GVariantBuilder none;
        g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
        busCall(bus_, remoteDesktop, session_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
                "EnableClipboard", g_variant_new("(a{sv})", &none));
    } catch (...) {
        // A constructor that throws gets no destructor call, so whatever was made so far is
        // released here.
        end();
        throw;
    }
}

// The remote-desktop session and, tied to it, the screen cast of the connector's monitor.
void MutterRemoteDesktop::createSessions() {
    // Stored as soon as it exists, so that end can stop the session if a later step throws.
    session_ = busCall(bus_, remoteDesktop, "/org/gnome/Mutter/RemoteDesktop", remoteDesktop, "CreateSession",
                       nullptr)
                   .path();
    // The screen cast takes this identifier as an option, and that is what ties the two sessions
    // together.
    auto id = busCall(bus_, remoteDesktop, session_.c_str(), "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.gnome.Mutter.RemoteDesktop.Session", "SessionId"))
                  .boxedString();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "remote-desktop-session-id", g_variant_new_string(id.c_str()));
    auto cast = busCall(bus_, screenCast, "/org/gnome/Mutter/ScreenCast", screenCast, "CreateSession",
                        g_variant_new("(a{sv})", &options))
                    .path();
    // The call above consumed the builder, so it is initialised again before reuse.
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "cursor-mode", g_variant_new_uint32(cursorAsMetadata));
    // Kept because startForNode listens on this path and pointerMotion names it as the surface its
    // coordinates refer to.
    stream_ = busCall(bus_, screenCast, cast.c_str(), "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
                      g_variant_new("(sa{sv})", connector_.c_str(), &options))
                  .path();
}

std::uint32_t MutterRemoteDesktop::startForNode() {
    // The node is announced by a signal: listen on a private context so no main loop is needed.
    auto* context = g_main_context_new();
    // Has to come before the subscription, since GLib binds a subscription to the context that is
    // the thread's default at that moment.
    g_main_context_push_thread_default(context);
    std::optional<std::uint32_t> node;
    // Listening begins before Start is called, because the node may be announced before that call
    // returns.
    auto subscription = g_dbus_connection_signal_subscribe(
        bus_, screenCast, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded", stream_.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onStreamAdded, &node, nullptr);
    // Holds an error back until the subscription and the context are taken down, so both outcomes
    // share one cleanup.
    std::exception_ptr failure;
    try {
        busCall(bus_, remoteDesktop, session_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "Start",
                nullptr);
        auto deadline = std::chrono::steady_clock::now() + nodeTimeout;
        while (!node && std::chrono::steady_clock::now() < deadline) {
            // Iterating without blocking lets the loop check its deadline; the 2 ms sleep keeps it
            // from spinning when nothing is pending.
            if (!g_main_context_iteration(context, FALSE)) {
                g_usleep(2000);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (!node) {
        throw RemoteError::unavailable("O GNOME não entregou a imagem da tela.");
    }
    return *node;
}

MutterRemoteDesktop::~MutterRemoteDesktop() {
    end();
}

// Clears each field as it goes, so it can run on a half-built object and a second call does
// nothing. The bus goes last because the steps before it need it, and a failed Stop is ignored.
void MutterRemoteDesktop::end() {
    if (selectionSignals_) {
        g_dbus_connection_signal_unsubscribe(bus_, selectionSignals_);
        selectionSignals_ = 0;
    }
    if (!session_.empty()) {
        // Stopping the remote-desktop session ends its screen cast too.
        g_dbus_connection_call_sync(bus_, remoteDesktop, session_.c_str(),
                                    "org.gnome.Mutter.RemoteDesktop.Session", "Stop", nullptr, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, busCallTimeoutMs, nullptr, nullptr);
        session_.clear();
    }
    if (bus_) {
        g_object_unref(bus_);
        bus_ = nullptr;
    }
}

// With no callback the caller neither waits nor learns of a failure. Messages leave the connection
// in the order they are queued, so a press stays ahead of its release.
void MutterRemoteDesktop::notify(const char* method, GVariant* parameters) {
    g_dbus_connection_call(bus_, remoteDesktop, session_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
                           method, parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, busCallTimeoutMs,
                           nullptr, nullptr, nullptr);
}

// Takes desktop coordinates and makes them relative to the recorded monitor: with a frame starting
// at x = 1920, desktop x 2000 is sent as 80.
void MutterRemoteDesktop::pointerMotion(double x, double y) {
    notify("NotifyPointerMotionAbsolute",
           g_variant_new("(sdd)", stream_.c_str(), x - frame_.x, y - frame_.y));
}

void MutterRemoteDesktop::pointerButton(int evdevButton, bool pressed) {
    notify("NotifyPointerButton", g_variant_new("(ib)", evdevButton, pressed));
}

void MutterRemoteDesktop::pointerAxisDiscrete(bool horizontal, int steps) {
    notify("NotifyPointerAxisDiscrete", g_variant_new("(ui)", horizontal ? 1u : 0u, steps));
}

void MutterRemoteDesktop::keyboardKeycode(std::uint32_t evdevCode, bool pressed) {
    notify("NotifyKeyboardKeycode", g_variant_new("(ub)", evdevCode, pressed));
}

void MutterRemoteDesktop::keyboardKeysym(std::uint32_t keysym, bool pressed) {
    notify("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, pressed));
}

// The text is stored before the compositor is told, since a transfer request may follow at once.
// `offering_` stays set until the compositor confirms this session as owner.
bool MutterRemoteDesktop::offerText(std::string text) {
    {
        std::lock_guard guard(lock_);
        offered_ = std::move(text);
        offering_ = true;
    }
    // Different clients look for different names of plain text; whichever they pick,
    // writeSelection sends the same bytes. The closing null ends the list for the -1 length below.
    const char* types[] = {textType, "text/plain", "UTF8_STRING", "STRING", "TEXT", nullptr};
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "mime-types", g_variant_new_strv(types, -1));
    try {
        busCall(bus_, remoteDesktop, session_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
                "SetSelection", g_variant_new("(a{sv})", &options));
        return true;
    } catch (const RemoteError&) {
        std::lock_guard guard(lock_);
        // After a refusal the text must go, or readText would keep answering with it instead of
        // asking the compositor.
        offered_.reset();
        offering_ = false;
        return false;
    }
}

std::optional<std::string> MutterRemoteDesktop::readText() {
    {
        // Reading what this session owns would wait for its own answer.
        std::lock_guard guard(lock_);
        if (offered_) {
            return offered_;
        }
    }
    GUnixFDList* descriptors = nullptr;
    auto* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus_, remoteDesktop, session_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "SelectionRead",
        g_variant_new("(s)", textType), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, busCallTimeoutMs,
        nullptr, &descriptors, nullptr, nullptr);
    if (!reply) {
        return std::nullopt;
    }
    // The reply holds only an index; the descriptor itself came in the separate list.
    g_variant_unref(reply);
    int fd = takeDescriptor(descriptors);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char chunk[4096];
    pollfd ready{fd, POLLIN, 0};
    // Stops at end of file, on an error, after a silence of readTimeoutMs, or once past the limit.
    // Going on at exactly textLimit lets a text of that size through while one more byte is still
    // noticed.
    while (text.size() <= textLimit && poll(&ready, 1, readTimeoutMs) == 1) {
        auto count = read(fd, chunk, sizeof(chunk));
        if (count <= 0) {
            break;
        }
        text.append(chunk, static_cast<std::size_t>(count));
    }
    close(fd);
    // Text over the limit is refused whole, not cut short.
    if (text.size() > textLimit) {
        return std::nullopt;
    }
    return text;
}

void MutterRemoteDesktop::onSelection(GDBusConnection*, const char*, const char*, const char*,
                                      const char* signal, GVariant* parameters, gpointer self) {
    auto* session = static_cast<MutterRemoteDesktop*>(self);
    if (std::string_view(signal) == "SelectionOwnerChanged") {
        GVariant* options = nullptr;
        g_variant_get(parameters, "(@a{sv})", &options);
        gboolean owner = FALSE;
        g_variant_lookup(options, "session-is-owner", "b", &owner);
        g_variant_unref(options);
        std::lock_guard guard(session->lock_);
        // Ownership is confirmed, so the next change to another owner may drop the text.
        if (owner) {
            // While an offer is pending, a signal naming another owner may be about a change from
            // before it, so the text is dropped only when none is pending.
            session->offering_ = false;
        } else if (!session->offering_) {
            session->offered_.reset();
        }
    } else if (std::string_view(signal) == "SelectionTransfer") {
        const char* type = nullptr;
        std::uint32_t serial = 0;
        g_variant_get(parameters, "(&su)", &type, &serial);
        // The requested type is not passed on because the answer is the same for each of them.
        session->writeSelection(serial);
    }
}

// Works on a copy taken under the lock, so the bus call and the writes, which may block, do not
// hold up other users of the text.
void MutterRemoteDesktop::writeSelection(std::uint32_t serial) {
    std::optional<std::string> text;
    {
        std::lock_guard guard(lock_);
        text = offered_;
    }
    GUnixFDList* descriptors = nullptr;
    auto* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus_, remoteDesktop, session_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "SelectionWrite",
        g_variant_new("(u)", serial), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, busCallTimeoutMs,
        nullptr, &descriptors, nullptr, nullptr);
    bool written = false;
    if (reply) {
        g_variant_unref(reply);
        int fd = takeDescriptor(descriptors);
        // With no text left the descriptor is still closed below, and the transfer is reported as
        // failed.
        written = fd >= 0 && text;
        for (std::size_t at = 0; written && at < text->size();) {
            // A pipe may take only part: if 4096 of 10000 bytes go through, the next round offers
            // the remaining 5904. An error or a zero count ends the loop as a failure.
            auto count = write(fd, text->data() + at, text->size() - at);
            written = count > 0;
            at += written ? static_cast<std::size_t>(count) : 0;
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    // Sent on success and failure alike, so the compositor can finish the transfer with this
    // serial.
    notify("SelectionWriteDone", g_variant_new("(ub)", serial, written));
}

}  // namespace halvex
