/*
 * Reads and writes the clipboard selection over a private X connection with its own event thread.
 * Reading asks the selection's owner to convert its text and then waits on a condition variable,
 * which the event thread signals once the answer is in. Writing stores the text and claims the
 * selection; the event thread then serves it to other clients until one of them takes the
 * selection over. The lock guards what both threads share, and a broken connection is replaced on
 * the next call.
 */
#include "app/platform/linux/x11/XcbClipboard.h"

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace halvex {

namespace {

// How long the selection's owner has to hand its text over.
constexpr auto answerLimit = std::chrono::milliseconds(500);
// More than the session's clipboard limit; a larger text arrives in pieces (INCR), which is not read.
constexpr std::uint32_t textLimit = 1 << 20;

// Waits for the server's reply; a failed request gives XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

}  // namespace

struct XcbClipboard::Connection {
    xcb_connection_t* x = nullptr;
    xcb_window_t window = XCB_NONE;
    xcb_atom_t clipboard = XCB_ATOM_NONE;
    xcb_atom_t utf8 = XCB_ATOM_NONE;
    xcb_atom_t targets = XCB_ATOM_NONE;
    xcb_atom_t property = XCB_ATOM_NONE;
    std::thread events;
    // Set by the event thread once the connection has failed; read by the calling thread without
    // the lock, hence atomic.
    std::atomic<bool> broken{false};

    std::mutex lock;
    std::condition_variable answered;
    // Guarded by `lock`.
    bool owning = false;
    std::string owned;
    bool waiting = false;
    // The outer optional tells whether an answer has come, the inner one whether it held text. An
    // owner that refuses thus ends the wait at once instead of using up the time limit.
    std::optional<std::optional<std::string>> answer;

    // Null when no X server answers.
    static std::shared_ptr<Connection> open() {
        auto* x = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(x)) {
            xcb_disconnect(x);
            return nullptr;
        }
        auto connection = std::make_shared<Connection>();
        connection->x = x;
        auto* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
        connection->window = xcb_generate_id(x);
        std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(x, XCB_COPY_FROM_PARENT, connection->window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
        connection->clipboard = atom(x, "CLIPBOARD");
        connection->utf8 = atom(x, "UTF8_STRING");
        connection->targets = atom(x, "TARGETS");
        connection->property = atom(x, "HALVEX_REMOTE_CLIPBOARD");
        xcb_flush(x);
        // Started last, because run reads the window and atoms without the lock. It gets a raw
        // pointer: a shared one would keep the connection alive from its own thread, and the
        // destructor that ends the thread would never run.
        connection->events = std::thread([raw = connection.get()] { raw->run(); });
        return connection;
    }

    ~Connection() {
        if (!broken) {
            // Wakes the event thread with a message to our own window.
            xcb_client_message_event_t stop{};
            stop.response_type = XCB_CLIENT_MESSAGE;
            stop.format = 32;
            stop.window = window;
            stop.type = property;
            xcb_send_event(x, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&stop));
            xcb_flush(x);
        }
        // The thread uses both the connection and the members, so it must have ended before either
        // goes away. On a broken connection it leaves its loop by itself, without the message.
        events.join();
        xcb_disconnect(x);
    }

    void run() {
        while (auto* event = xcb_wait_for_event(x)) {
            // The top bit marks events sent by another client or by ourselves through SendEvent. A
            // selection notice arrives that way as 0x9F and becomes 31, XCB_SELECTION_NOTIFY.
            auto type = event->response_type & ~0x80;
            bool stop = type == XCB_CLIENT_MESSAGE &&
                        reinterpret_cast<xcb_client_message_event_t*>(event)->window == window;
            if (type == XCB_SELECTION_REQUEST) {
                serve(*reinterpret_cast<xcb_selection_request_event_t*>(event));
            } else if (type == XCB_SELECTION_CLEAR) {
                std::lock_guard guard(lock);
                owning = false;
            } else if (type == XCB_SELECTION_NOTIFY) {
                receive(*reinterpret_cast<xcb_selection_notify_event_t*>(event));
            }
            std::free(event);
            if (stop) {
                return;
            }
        }
        broken = true;
        // Taking the lock after setting broken closes the gap in which a reader has tested its
        // condition but is not yet asleep, and would miss the wake-up.
        std::lock_guard guard(lock);
        answered.notify_all();
    }

    // Another client asks for the text this connection owns.
    void serve(const xcb_selection_request_event_t& request) {
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        // Stays none unless a branch below stores data, which tells the requestor that its request
        // was refused.
        notify.property = XCB_ATOM_NONE;
        std::optional<std::string> text;
        {
            std::lock_guard guard(lock);
            if (owning) {
                text = owned;
            }
        }
        // Older clients may name no property; the convention is then to use the target atom as the
        // property.
        auto target = request.property == XCB_ATOM_NONE ? request.target : request.property;
        if (text && request.selection == clipboard) {
            if (request.target == targets) {
                xcb_atom_t offered[] = {targets, utf8, XCB_ATOM_STRING};
                xcb_change_property(x, XCB_PROP_MODE_REPLACE, request.requestor, target, XCB_ATOM_ATOM, 32, 3,
                                    offered);
                notify.property = target;
            } else if (request.target == utf8 || request.target == XCB_ATOM_STRING) {
                xcb_change_property(x, XCB_PROP_MODE_REPLACE, request.requestor, target, request.target, 8,
                                    static_cast<std::uint32_t>(text->size()), text->data());
                notify.property = target;
            }
        }
        xcb_send_event(x, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
        xcb_flush(x);
    }

    // The owner's answer to our request for its text.
    void receive(const xcb_selection_notify_event_t& notify) {
        std::optional<std::string> text;
        if (notify.property != XCB_ATOM_NONE) {
            // Reads and deletes the property in one request. The length counts 32-bit units, so
            // textLimit / 4 is 262144 units, or 1 MiB.
            auto* reply = xcb_get_property_reply(
                x,
                xcb_get_property(x, 1, window, notify.property, XCB_GET_PROPERTY_TYPE_ANY, 0, textLimit / 4),
                nullptr);
            if (reply && reply->format == 8 && (reply->type == utf8 || reply->type == XCB_ATOM_STRING)) {
                text.emplace(static_cast<const char*>(xcb_get_property_value(reply)),
                             static_cast<std::size_t>(xcb_get_property_value_length(reply)));
            }
            std::free(reply);
        }
        std::lock_guard guard(lock);
        // An answer that arrives after the reader has given up is dropped.
        if (waiting) {
            answer = std::move(text);
            answered.notify_all();
        }
    }
};

XcbClipboard::XcbClipboard() = default;

XcbClipboard::~XcbClipboard() = default;

std::shared_ptr<XcbClipboard::Connection> XcbClipboard::connection() {
    if (!connection_ || connection_->broken) {
        // Dropped before opening anew, so the old event thread is joined and its connection closed
        // first.
        connection_.reset();
        connection_ = Connection::open();
    }
    return connection_;
}

std::optional<std::string> XcbClipboard::string() {
    auto live = connection();
    if (!live) {
        return std::nullopt;
    }
    std::unique_lock guard(live->lock);
    // Our own text is returned directly, without a round trip through the server.
    if (live->owning) {
        return live->owned;
    }
    live->waiting = true;
    live->answer.reset();
    xcb_convert_selection(live->x, live->window, live->clipboard, live->utf8, live->property,
                          XCB_CURRENT_TIME);
    xcb_flush(live->x);
    // Waiting releases the lock, which lets receive store the answer. The condition also covers a
    // lost connection, so that does not cost the full 500 ms.
    live->answered.wait_for(guard, answerLimit, [&] { return live->answer.has_value() || live->broken; });
    live->waiting = false;
    // A timeout, a lost connection and an owner without text all come out as no text.
    return live->answer.value_or(std::nullopt);
}

bool XcbClipboard::setString(std::string_view text) {
    auto live = connection();
    if (!live) {
        return false;
    }
    {
        // Stored before the claim, because another client may ask for the text as soon as the
        // server grants the selection.
        std::lock_guard guard(live->lock);
        live->owned = std::string(text);
        live->owning = true;
    }
    xcb_set_selection_owner(live->x, live->window, live->clipboard, XCB_CURRENT_TIME);
    // Claiming has no reply of its own, so asking who owns the selection both sends the claim and
    // confirms it.
    auto* reply =
        xcb_get_selection_owner_reply(live->x, xcb_get_selection_owner(live->x, live->clipboard), nullptr);
    bool owner = reply && reply->owner == live->window;
    std::free(reply);
    if (!owner) {
        std::lock_guard guard(live->lock);
        live->owning = false;
    }
    return owner;
}

}  // namespace halvex
