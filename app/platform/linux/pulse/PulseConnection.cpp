/*
 * Runs a libpulse context on its own thread and lets callers block on its asynchronous events.
 * State callbacks call wake(), which makes wait() test its condition again; connect() uses this
 * itself to wait for the server.
 */
#include "app/platform/linux/pulse/PulseConnection.h"

namespace halvex {

namespace {

// Ready, failed or terminated: no further waiting would help.
bool settled(pa_context_state_t state) {
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
}

}  // namespace

std::unique_ptr<PulseConnection> PulseConnection::connect(const std::string& name,
                                                          std::chrono::milliseconds timeout) {
    std::unique_ptr<PulseConnection> connection(new PulseConnection);
    connection->loop_ = pa_threaded_mainloop_new();
    if (!connection->loop_) {
        return nullptr;
    }
    connection->context_ = pa_context_new(pa_threaded_mainloop_get_api(connection->loop_), name.c_str());
    if (!connection->context_) {
        return nullptr;
    }
    pa_context_set_state_callback(
        connection->context_, [](pa_context*, void* self) { static_cast<PulseConnection*>(self)->wake(); },
        connection.get());
    if (pa_threaded_mainloop_start(connection->loop_) < 0) {
        return nullptr;
    }
    // Declared after `connection`, so on an early return it unlocks before the destructor, which
    // takes the same lock, runs.
    Lock lock(*connection);
    if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return nullptr;
    }
    pa_context* context = connection->context_;
    connection->wait([context] { return settled(pa_context_get_state(context)); }, timeout);
    if (pa_context_get_state(context) != PA_CONTEXT_READY) {
        return nullptr;
    }
    return connection;
}

PulseConnection::~PulseConnection() {
    if (context_) {
        // The lock ends with this block because stopping joins the loop's thread, which would
        // deadlock if the lock were still held.
        Lock lock(*this);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
    }
    if (loop_) {
        pa_threaded_mainloop_stop(loop_);
    }
    if (context_) {
        pa_context_unref(context_);
    }
    if (loop_) {
        pa_threaded_mainloop_free(loop_);
    }
}

bool PulseConnection::wait(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    struct Deadline {
        PulseConnection* connection;
        bool passed = false;
    } deadline{this};
    const auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    pa_time_event* event = pa_context_rttime_new(
        context_, pa_rtclock_now() + static_cast<pa_usec_t>(microseconds),
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
            auto* deadline = static_cast<Deadline*>(data);
            deadline->passed = true;
            deadline->connection->wake();
        },
        &deadline);
    // Waiting gives up the lock while asleep, so callbacks can run. Without a timer it does not
    // sleep at all, as nothing would end the wait.
    while (!done() && !deadline.passed && event) {
        pa_threaded_mainloop_wait(loop_);
    }
    // The timer points at `deadline` on this stack, so it must be freed before returning.
    if (event) {
        pa_threaded_mainloop_get_api(loop_)->time_free(event);
    }
    return done();
}

bool PulseConnection::connected() const {
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

}  // namespace halvex
