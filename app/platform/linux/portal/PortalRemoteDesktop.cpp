/*
 * Drives one portal session over D-Bus, from its creation to its close. The constructor runs the
 * steps in the order the portal needs: create, select devices and sources, start, then open the
 * PipeWire remote. Each of the first four goes through request(), which turns the portal's
 * asynchronous Response signal into a blocking call. Afterwards the input methods send one-way
 * notifications that name the session and, for motion, the stream's node. end() undoes whatever
 * was reached, both after a failed construction and on destruction.
 */
#include "app/platform/linux/portal/PortalRemoteDesktop.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <exception>
#include <map>

#include "app/base/Log.h"
#include "app/base/RemoteError.h"
#include "app/platform/linux/SessionBus.h"

namespace halvex {

namespace {

constexpr const char* portal = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* remoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* screenCast = "org.freedesktop.portal.ScreenCast";
// Device types are bit flags: 1 | 2 gives 3, the keyboard together with the pointer.
constexpr std::uint32_t keyboardAndPointer = 1 | 2;
constexpr std::uint32_t monitor = 1;
constexpr std::uint32_t cursorEmbedded = 2;
constexpr std::uint32_t cursorMetadata = 4;
// Kept until the user revokes it, across restarts of the desktop.
constexpr std::uint32_t persistUntilRevoked = 2;
// For steps that put no question to the user; only Start gets the longer `approval` wait.
constexpr auto answerTimeout = std::chrono::seconds(5);

const std::string refusedText =
    "A área de trabalho não aprovou o compartilhamento da tela e o controle do computador. Ela pede essa "
    "aprovação uma única vez: aceite o pedido na área de trabalho e conecte de novo.";

// Response results by request path, filled by onResponse() while request() iterates its context.
// The map owns a reference to each variant, and the destructor releases those that nobody took
// out.
struct Responses {
    std::map<std::string, std::pair<std::uint32_t, GVariant*>> byRequest;

    ~Responses() {
        for (auto& [path, answer] : byRequest) {
            g_variant_unref(answer.second);
        }
    }
};

void onResponse(GDBusConnection*, const char*, const char* path, const char*, const char*,
                GVariant* parameters, gpointer responses) {
    std::uint32_t code = 0;
    GVariant* results = nullptr;
    // The "@" form hands over a new reference to the results, which the map then owns.
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    auto& byRequest = static_cast<Responses*>(responses)->byRequest;
    // A second answer on the same path replaces the first, whose reference must be dropped here or
    // it would leak.
    if (auto old = byRequest.find(path); old != byRequest.end()) {
        g_variant_unref(old->second.second);
    }
    byRequest[path] = {code, results};
}

std::string lookupString(GVariant* dictionary, const char* key) {
    // "&s" only borrows the text from the dictionary. Returning a std::string copies it, so
    // callers may release the dictionary afterwards. A missing key, or one of another type, gives
    // an empty string.
    const char* value = nullptr;
    return g_variant_lookup(dictionary, key, "&s", &value) ? value : "";
}

}  // namespace

PortalRemoteDesktop::PortalRemoteDesktop(const PortalTokenStore& tokens, std::chrono::milliseconds approval) {
    // Outside the try block: until this returns, end() would have nothing to release.
    bus_ = sessionBus();
    try {
        if (!busNameOwned(bus_, portal)) {
            throw RemoteError::unavailable(
                "A área de trabalho não oferece os portais de compartilhamento de tela e de controle remoto "
                "(org.freedesktop.portal.RemoteDesktop).");
        }
        createSession();
        std::string stored;
        // A store that cannot be read is logged and treated as empty, so the session can still be
        // made, at the price of asking the user again.
        try {
            stored = tokens.read().value_or("");
        } catch (const std::exception& error) {
            Log::error(LogCategory::permissions, error.what());
        }
        select(stored);
        if (stored.empty()) {
            Log::info(LogCategory::permissions,
                      "A área de trabalho pede uma aprovação única para compartilhar a tela e o controle: "
                      "aceite o pedido que ela mostra.");
        }
        auto token = start(approval);
        // The portal may hand out a new token at each start, and the new one has to replace the
        // old for the next restore. An empty or unchanged token is not written. A failed write is
        // only logged, since this session works without it.
        if (!token.empty() && token != stored) {
            try {
                tokens.write(token);
            } catch (const std::exception& error) {
                Log::error(LogCategory::permissions, error.what());
            }
        }
        openRemote();
    } catch (...) {
        // The destructor does not run when a constructor throws, so the session, the descriptor
        // and the bus reference are released here.
        end();
        throw;
    }
}

void PortalRemoteDesktop::createSession() {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string("halvex"));
    auto* created = request(remoteDesktop, "CreateSession", options, answerTimeout);
    // From here on `session_` is not empty, which makes request() put the session handle in front
    // of the options and end() close the session.
    session_ = lookupString(created, "session_handle");
    g_variant_unref(created);
    if (session_.empty()) {
        throw RemoteError::unavailable("A área de trabalho não criou a sessão de controle remoto.");
    }
}

void PortalRemoteDesktop::select(const std::string& restoreToken) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(keyboardAndPointer));
    g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(persistUntilRevoked));
    // Without a token the key is left out altogether, and the desktop asks its user.
    if (!restoreToken.empty()) {
        g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(restoreToken.c_str()));
    }
    // request() returns a reference the caller owns; the results are not needed here, only the
    // fact that it did not throw.
    g_variant_unref(request(remoteDesktop, "SelectDevices", options, answerTimeout));

    // The builder was used up when request() made its arguments, so it has to be initialised again
    // before it is filled for the second call.
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(monitor));
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(cursorMode()));
    g_variant_unref(request(screenCast, "SelectSources", options, answerTimeout));
}

std::string PortalRemoteDesktop::start(std::chrono::milliseconds approval) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // The step that may show the dialog, hence the caller's own time limit.
    auto* started = request(remoteDesktop, "Start", options, approval);
    GVariantIter* streams = nullptr;
    bool streamed = false;
    if (g_variant_lookup(started, "streams", "a(ua{sv})", &streams)) {
        GVariant* properties = nullptr;
        // Only the first stream is read, as select() asked for a single monitor. `node_` is set
        // here, and `properties` is a new reference that has to be released below.
        if (g_variant_iter_next(streams, "(u@a{sv})", &node_, &properties)) {
            streamed = true;
            std::int32_t x = 0;
            std::int32_t y = 0;
            // Position and size are optional. Without a position `frame_` keeps its origin at 0,
            // 0, and pointerMotion() then passes coordinates on unchanged.
            if (g_variant_lookup(properties, "position", "(ii)", &x, &y)) {
                frame_.x = x;
                frame_.y = y;
            }
            if (g_variant_lookup(properties, "size", "(ii)", &x, &y)) {
                frame_.width = x;
                frame_.height = y;
            }
            g_variant_unref(properties);
        }
        g_variant_iter_free(streams);
    }
    auto token = lookupString(started, "restore_token");
    g_variant_unref(started);
    // Checked only after the variants are released, so that throwing leaks nothing.
    if (!streamed) {
        throw RemoteError::unavailable("A área de trabalho não entregou a imagem da tela.");
    }
    return token;
}

PortalRemoteDesktop::~PortalRemoteDesktop() {
    end();
}

void PortalRemoteDesktop::end() {
    // Each step resets its member, so a second call does nothing. The session is closed before the
    // bus reference goes, because the Close call travels over that bus. Its result is ignored:
    // nothing could be done about a failure at this point.
    if (remote_ >= 0) {
        close(remote_);
        remote_ = -1;
    }
    if (!session_.empty()) {
        g_dbus_connection_call_sync(bus_, portal, session_.c_str(), "org.freedesktop.portal.Session", "Close",
                                    nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, busCallTimeoutMs, nullptr,
                                    nullptr);
        session_.clear();
    }
    if (bus_) {
        g_object_unref(bus_);
        bus_ = nullptr;
    }
}

GVariant* PortalRemoteDesktop::request(const char* interface, const char* method, GVariantBuilder& options,
                                       std::chrono::milliseconds wait) {
    // Counts up for each request of this object, "halvex1", "halvex2" and so on, so that no two of
    // them share a request path.
    auto token = "halvex" + std::to_string(++tokens_);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    // CreateSession takes the options alone, Start a parent window between the session and the options.
    GVariant* arguments = session_.empty() ? g_variant_new("(a{sv})", &options)
                          : std::string_view(method) == "Start"
                              ? g_variant_new("(osa{sv})", session_.c_str(), "", &options)
                              : g_variant_new("(oa{sv})", session_.c_str(), &options);
    // A context of its own, pushed before subscribing, makes GLib deliver the signal only while
    // the loop below iterates it. onResponse() therefore runs on this thread, and `responses`
    // needs no lock.
    auto* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    Responses responses;
    // Answers from the portal only: another client could send a Response of its own.
    auto subscription = g_dbus_connection_signal_subscribe(
        bus_, portal, "org.freedesktop.portal.Request", "Response", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, onResponse, &responses, nullptr);
    // The subscription comes before the call because the Response may arrive before the call's own
    // reply is read. The path to look for is known only from that reply, so answers on all paths
    // are collected and matched afterwards.
    GError* error = nullptr;
    auto* reply = g_dbus_connection_call_sync(bus_, portal, portalPath, interface, method, arguments,
                                              G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                              busCallTimeoutMs, nullptr, &error);
    std::string handle;
    if (reply) {
        const char* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        handle = path;
        g_variant_unref(reply);
        // The time starts once the portal has accepted the request, so the call itself does not
        // use it up. The loop polls without blocking and sleeps 2 ms when idle, which lets it
        // notice the deadline even if no signal comes.
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (!responses.byRequest.contains(handle) && std::chrono::steady_clock::now() < deadline) {
            if (!g_main_context_iteration(context, FALSE)) {
                g_usleep(2000);
            }
        }
    }
    // Must come before `responses` goes out of scope, since the subscription holds its address.
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    // Only tells whether the call succeeded: a reply that arrived has already been released above,
    // so it must not be read here.
    if (!reply) {
        // Built before the error is cleared, because it is made from it.
        auto failure = desktopCallFailure("O portal da área de trabalho", method, error);
        g_clear_error(&error);
        throw failure;
    }
    auto found = responses.byRequest.find(handle);
    if (found == responses.byRequest.end()) {
        // Nobody answered the dialog in time: withdraw it.
        g_dbus_connection_call_sync(bus_, portal, handle.c_str(), "org.freedesktop.portal.Request", "Close",
                                    nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, busCallTimeoutMs, nullptr,
                                    nullptr);
        throw RemoteError::unavailable(
            "A área de trabalho espera uma aprovação única para compartilhar a tela e o controle: aceite o "
            "pedido que ela mostra.");
    }
    // Copies the pair and then erases the entry, so the reference passes to this function and the
    // destructor of `responses` does not drop it as well.
    auto [code, results] = found->second;
    responses.byRequest.erase(found);
    // Only code 0 means approval; any other code ends in the same text for the user, and the
    // results are released first.
    if (code != 0) {
        g_variant_unref(results);
        throw RemoteError::unavailable(refusedText);
    }
    return results;
}

std::uint32_t PortalRemoteDesktop::cursorMode() {
    auto* reply = g_dbus_connection_call_sync(
        bus_, portal, portalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", screenCast, "AvailableCursorModes"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, busCallTimeoutMs, nullptr, nullptr);
    // Stays 0 when the property cannot be read or has another type, which selects the embedded
    // cursor. A value of 7 has bit 4 set and gives metadata; a value of 3 gives embedded.
    std::uint32_t modes = 0;
    if (reply) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
            modes = g_variant_get_uint32(value);
        }
        g_variant_unref(value);
        g_variant_unref(reply);
    }
    // Metadata lets the stream draw the pointer itself; the picture alone shows it when embedded.
    return (modes & cursorMetadata) ? cursorMetadata : cursorEmbedded;
}

void PortalRemoteDesktop::openRemote() {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GUnixFDList* descriptors = nullptr;
    GError* error = nullptr;
    auto* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus_, portal, portalPath, screenCast, "OpenPipeWireRemote",
        g_variant_new("(oa{sv})", session_.c_str(), &options), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
        busCallTimeoutMs, nullptr, &descriptors, nullptr, &error);
    if (reply) {
        std::int32_t index = -1;
        // The reply carries an index into the descriptor list, not a descriptor, so it is checked
        // against the list's length.
        g_variant_get(reply, "(h)", &index);
        g_variant_unref(reply);
        if (descriptors && index >= 0 && index < g_unix_fd_list_get_length(descriptors)) {
            // This returns a duplicate that belongs to this object, so it stays open after the
            // list is released and end() has to close it.
            remote_ = g_unix_fd_list_get(descriptors, index, nullptr);
        }
    }
    if (descriptors) {
        g_object_unref(descriptors);
    }
    // Copied before the error is cleared. It stays empty when the call succeeded but brought no
    // usable descriptor.
    std::string reason = error ? error->message : "";
    g_clear_error(&error);
    if (remote_ < 0) {
        throw RemoteError::unavailable("A área de trabalho não abriu a imagem da tela: " + reason);
    }
}

int PortalRemoteDesktop::remote() const {
    return remote_ >= 0 ? dup(remote_) : -1;
}

void PortalRemoteDesktop::notify(const char* method, GVariant* parameters) {
    // Without a callback GLib asks for no result, so failures go unnoticed here. The call takes
    // over the floating `parameters`.
    g_dbus_connection_call(bus_, portal, portalPath, remoteDesktop, method, parameters, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, busCallTimeoutMs, nullptr, nullptr, nullptr);
}

void PortalRemoteDesktop::pointerMotion(double x, double y) {
    // The portal expects positions within the stream, so the monitor's origin is subtracted: with
    // a monitor at x 1920, a desktop x of 2000 becomes 80. The null stands for an empty options
    // dictionary.
    notify("NotifyPointerMotionAbsolute",
           g_variant_new("(oa{sv}udd)", session_.c_str(), nullptr, node_, x - frame_.x, y - frame_.y));
}

void PortalRemoteDesktop::pointerButton(int evdevButton, bool pressed) {
    notify("NotifyPointerButton",
           g_variant_new("(oa{sv}iu)", session_.c_str(), nullptr, evdevButton, pressed ? 1u : 0u));
}

void PortalRemoteDesktop::pointerAxisDiscrete(bool horizontal, int steps) {
    // Axis 0 is vertical scrolling and 1 horizontal.
    notify("NotifyPointerAxisDiscrete",
           g_variant_new("(oa{sv}ui)", session_.c_str(), nullptr, horizontal ? 1u : 0u, steps));
}

void PortalRemoteDesktop::keyboardKeycode(std::uint32_t evdevCode, bool pressed) {
    // The method's signature takes a signed code, so the value is cast to match the "i" in the
    // format.
    notify("NotifyKeyboardKeycode", g_variant_new("(oa{sv}iu)", session_.c_str(), nullptr,
                                                  static_cast<std::int32_t>(evdevCode), pressed ? 1u : 0u));
}

void PortalRemoteDesktop::keyboardKeysym(std::uint32_t keysym, bool pressed) {
    notify("NotifyKeyboardKeysym", g_variant_new("(oa{sv}iu)", session_.c_str(), nullptr,
                                                 static_cast<std::int32_t>(keysym), pressed ? 1u : 0u));
}

}  // namespace halvex
