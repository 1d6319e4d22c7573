/*
 * Plays the desktop portal on a test bus: it records each method call it handles and answers with
 * results the test has chosen. The constructor registers the objects on a private main context,
 * asks for the portal's bus name and starts a thread that serves them. Calls arrive there through
 * `onMethod` and end in `answer`, which replies directly or returns a request path and then
 * signals the result on it. The test's thread sets refusals, tokens and cursor modes and reads the
 * calls meanwhile, so that state is shared under `lock_`.
 */
#include "wayland/PortalFake.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string_view>

namespace halvex::test {

namespace {

constexpr const char* portalPath = "/org/freedesktop/portal/desktop";

// GDBus checks incoming calls against this description before it runs a handler. `answer` can
// therefore rely on the argument types, and a method not listed here is refused by GDBus and never
// recorded.
constexpr const char* introspection = R"(<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="NotifyPointerMotionAbsolute"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="u" direction="in"/><arg type="d" direction="in"/><arg type="d" direction="in"/></method>
    <method name="NotifyPointerButton"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <method name="NotifyPointerAxisDiscrete"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="u" direction="in"/><arg type="i" direction="in"/></method>
    <method name="NotifyKeyboardKeycode"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <method name="NotifyKeyboardKeysym"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="SelectSources"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="OpenPipeWireRemote"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="h" direction="out"/></method>
    <property name="AvailableCursorModes" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
</node>)";

// Type annotations are on, so a recorded unsigned 272 reads `uint32 272` while a signed one is
// plain `272`. Expectations on the recorded text have to include them.
std::string printed(GVariant* value) {
    auto* text = g_variant_print(value, TRUE);
    std::string result = text;
    g_free(text);
    return result;
}

}  // namespace

PortalFake::PortalFake(const std::string& busAddress) {
    GError* error = nullptr;
    // A connection of its own, not the process's shared one, so the destructor can close it
    // without cutting off other users of the bus.
    bus_ = g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // Nothing else has been made yet, and the destructor does not run for an object whose
    // constructor throws.
    if (!bus_) {
        std::string reason = error->message;
        g_clear_error(&error);
        throw std::runtime_error("no test bus: " + reason);
    }
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // Objects are registered with the thread-default context, whose loop then serves them.
    g_main_context_push_thread_default(context_);
    auto* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    static const GDBusInterfaceVTable vtable{&PortalFake::onMethod, &PortalFake::onProperty, nullptr, {}};
    // Session is left out because it has no fixed path: `answer` registers it at the path of each
    // session created.
    for (int i = 0; node->interfaces[i]; ++i) {
        if (std::string_view(node->interfaces[i]->name) != "org.freedesktop.portal.Session") {
            registrations_.push_back(g_dbus_connection_register_object(bus_, portalPath, node->interfaces[i],
                                                                       &vtable, this, nullptr, nullptr));
        }
    }
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context_);
    // The name is asked for only once the objects exist, so a client that finds the portal can
    // call it. Calls that come before the thread runs wait in the context.
    auto* owned = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.freedesktop.portal.Desktop", 3u),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    if (owned) {
        g_variant_unref(owned);
    }
    // Started last, since from here on the handlers use the members from another thread.
    thread_ = std::thread([this] { serve(); });
}

PortalFake::~PortalFake() {
    // Quit from inside the loop: a quit that comes before the serving thread has entered the loop is lost,
    // and the join would then wait for ever.
    auto* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, context_);
    // Attaching took a reference of the context's own, so this one can go.
    g_source_unref(quit);
    thread_.join();
    // `answer` adds to this list on the serving thread; after the join nothing else touches it, so
    // no lock is needed.
    for (auto id : registrations_) {
        g_dbus_connection_unregister_object(bus_, id);
    }
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

// The context is also this thread's default while it serves, so the session objects that `answer`
// registers are bound to it and their calls arrive here too.
void PortalFake::serve() {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
}

// The code holds for every later call of the method and goes out as the response code of its
// request. Methods answered without a request (`Notify…`, `Close`, `OpenPipeWireRemote`) ignore
// it. Even a code of 0 makes `Start` leave out its streams.
void PortalFake::refuse(const std::string& method, std::uint32_t code) {
    std::lock_guard guard(lock_);
    refusals_[method] = code;
}

void PortalFake::issueTokens(bool issue) {
    std::lock_guard guard(lock_);
    issueTokens_ = issue;
}

// No change signal is sent, so a client that has already cached the property keeps the old value.
void PortalFake::setCursorModes(std::uint32_t modes) {
    std::lock_guard guard(lock_);
    cursorModes_ = modes;
}

// Waits up to five seconds for `count` calls of any method, then returns a copy of whatever there
// is. With two recorded, `calls(3)` returns those two after the wait, so the caller has to check
// the size.
std::vector<PortalFake::Call> PortalFake::calls(std::size_t count) {
    std::unique_lock guard(lock_);
    called_.wait_for(guard, std::chrono::seconds(5), [&] { return calls_.size() >= count; });
    return calls_;
}

std::vector<PortalFake::Call> PortalFake::callsOf(const std::string& method) {
    std::vector<Call> found;
    for (auto& call : calls()) {
        if (call.method == method) {
            found.push_back(call);
        }
    }
    return found;
}

// The description has a single property, so its name need not be looked at.
GVariant* PortalFake::onProperty(GDBusConnection*, const char*, const char*, const char*, const char*,
                                 GError**, gpointer self) {
    auto* fake = static_cast<PortalFake*>(self);
    std::lock_guard guard(fake->lock_);
    return g_variant_new_uint32(fake->cursorModes_);
}

// GDBus takes plain functions, so the object comes back as the pointer given at registration. Path
// and interface are dropped: method names do not repeat across the three interfaces.
void PortalFake::onMethod(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<PortalFake*>(self)->answer(sender, method, parameters, invocation);
}

void PortalFake::answer(const char* sender, const char* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation) {
    std::string name = method;
    std::optional<std::uint32_t> refusal;
    bool issue = false;
    unsigned token = 0;
    {
        // The call is recorded before any reply, so a client that has its answer will find the
        // call listed. The settings are copied out so that the lock is free again when
        // `CreateSession` takes it below.
        std::lock_guard guard(lock_);
        calls_.push_back({name, printed(parameters)});
        if (auto found = refusals_.find(name); found != refusals_.end()) {
            refusal = found->second;
        }
        issue = issueTokens_;
        // Counts calls of every method, not tokens issued: if `Start` is the fourth call, its
        // token is `restore-4`.
        token = ++tokens_;
    }
    called_.notify_all();
    // These have no result, so an empty reply completes them. `Close` leaves the session's object
    // registered until the destructor.
    if (name.starts_with("Notify") || name == "Close") {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    if (name == "OpenPipeWireRemote") {
        int ends[2];
        if (pipe(ends) != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                       "pipe");
            return;
        }
        // The list takes over the read end and closes it when freed, so only the write end is
        // closed here. The 0 in the reply is the descriptor's index in the list, not its number.
        auto* descriptors = g_unix_fd_list_new_from_array(ends, 1);
        close(ends[1]);
        g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0),
                                                                descriptors);
        g_object_unref(descriptors);
        return;
    }
    // The options are the last argument; the request's path is made of the sender and its handle_token.
    auto* options = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
    // The lookup borrows the string from `options`, which must therefore live until the paths are
    // built.
    const char* handleToken = "none";
    g_variant_lookup(options, "handle_token", "&s", &handleToken);
    // Drops the leading colon of the bus name: sender `:1.42` with token `t1` gives
    // `/org/freedesktop/portal/desktop/request/1_42/t1`. The client can work out the same path
    // before it calls.
    std::string unique = sender + 1;
    for (auto& c : unique) {
        c = c == '.' ? '_' : c;
    }
    auto request = std::string(portalPath) + "/request/" + unique + "/" + handleToken;
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (name == "CreateSession") {
        const char* sessionToken = "none";
        g_variant_lookup(options, "session_handle_token", "&s", &sessionToken);
        auto session = std::string(portalPath) + "/session/" + unique + "/" + sessionToken;
        g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
        auto* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        // Calls on the session go to the same handler, so its `Close` is recorded with the rest.
        static const GDBusInterfaceVTable vtable{&PortalFake::onMethod, nullptr, nullptr, {}};
        auto id = g_dbus_connection_register_object(
            bus_, session.c_str(), g_dbus_node_info_lookup_interface(node, "org.freedesktop.portal.Session"),
            &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        std::lock_guard guard(lock_);
        registrations_.push_back(id);
    } else if (name == "Start" && !refusal) {
        // One stream, placed away from the origin: the desktop's point (100, 50) is the stream's
        // (0, 0).
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&properties, "{sv}", "position", g_variant_new("(ii)", 100, 50));
        g_variant_builder_add(&properties, "{sv}", "size", g_variant_new("(ii)", 1280, 800));
        GVariantBuilder streams;
        g_variant_builder_init(&streams, G_VARIANT_TYPE("a(ua{sv})"));
        // Passing the inner builder ends it, so it needs no clearing.
        g_variant_builder_add(&streams, "(ua{sv})", 42u, &properties);
        g_variant_builder_add(&results, "{sv}", "devices", g_variant_new_uint32(3));
        g_variant_builder_add(&results, "{sv}", "streams", g_variant_builder_end(&streams));
        if (issue) {
            auto restore = "restore-" + std::to_string(token);
            g_variant_builder_add(&results, "{sv}", "restore_token", g_variant_new_string(restore.c_str()));
        }
    }
    g_variant_unref(options);
    // The reply goes out before the signal, and the signal follows at once, so a client should
    // already be listening on the path. After `refuse("Start", 1)` it gets code 1 and an empty
    // dictionary; without a refusal the code is 0.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    g_dbus_connection_emit_signal(bus_, sender, request.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", refusal.value_or(0), &results), nullptr);
}

}  // namespace halvex::test
