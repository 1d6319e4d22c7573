#include "app/platform/linux/BusNameWatch.h"

#include "app/platform/linux/SessionBus.h"

namespace halvex {

namespace {

// The context's own wake-up descriptor, the only one it polls: GDBus's thread signals it whenever it
// queues a notice, since the context is polled by nobody that owns it.
int wakeUpDescriptor(GMainContext* context) {
    gint priority = 0;
    g_main_context_acquire(context);
    g_main_context_prepare(context, &priority);
    GPollFD descriptors[1];
    gint timeout = 0;
    g_main_context_query(context, G_MAXINT, &timeout, descriptors, 1);
    g_main_context_release(context);
    return descriptors[0].fd;
}

}  // namespace

BusNameWatch::BusNameWatch(const Executor& io, const std::vector<const char*>& names)
    : context_(g_main_context_new_with_flags(G_MAIN_CONTEXT_FLAGS_OWNERLESS_POLLING)) {
    GDBusConnection* bus = nullptr;
    try {
        bus = sessionBus();
    } catch (...) {
        g_main_context_unref(context_);
        throw;
    }
    wakeUp_ = std::make_unique<BorrowedDescriptor>(io, wakeUpDescriptor(context_));
    g_main_context_push_thread_default(context_);
    for (const char* name : names) {
        watches_.push_back(g_bus_watch_name_on_connection(bus, name, G_BUS_NAME_WATCHER_FLAGS_NONE, noticed,
                                                          noticed, this, nullptr));
    }
    g_main_context_pop_thread_default(context_);
    g_object_unref(bus);
}

BusNameWatch::~BusNameWatch() {
    // An unwatched name's notices still queued are dropped undelivered when the context goes.
    for (guint watch : watches_) {
        g_bus_unwatch_name(watch);
    }
    wakeUp_.reset();
    g_main_context_unref(context_);
}

boost::asio::awaitable<void> BusNameWatch::changed() {
    while (true) {
        g_main_context_push_thread_default(context_);
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
        if (notices_ != delivered_) {
            delivered_ = notices_;
            co_return;
        }
        co_await wakeUp_->readable();
    }
}

void BusNameWatch::noticed(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    ++static_cast<BusNameWatch*>(self)->notices_;
}

void BusNameWatch::noticed(GDBusConnection*, const gchar*, gpointer self) {
    ++static_cast<BusNameWatch*>(self)->notices_;
}

}  // namespace halvex
