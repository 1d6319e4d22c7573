/*
 * Opens an X connection with a focused, full-screen window and turns the events it gets into plain
 * records and typed text. The constructor sets up the window, the focus and the XKB extension that
 * collect() later needs to read the keymap. collect() drains the event queue and is the one place
 * that adds to text_, which typedText() hands out and empties. pointer() and anythingHeld() bypass
 * the events and ask the server for its present state.
 */
#include "input/RecordingWindow.h"

#include <xkbcommon/xkbcommon-x11.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace halvex::test {

namespace {

template <typename Reply>
std::unique_ptr<Reply, decltype(&std::free)> owned(Reply* reply) {
    // Replies and events from xcb are allocated with malloc and belong to the caller, so they are
    // released with free, not delete.
    return {reply, &std::free};
}

xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
    // The 0 asks the server to create the atom if no client has used the name yet.
    auto reply = owned(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.data()), nullptr));
    return reply ? reply->atom : XCB_NONE;
}

}  // namespace

RecordingWindow::RecordingWindow(const std::string& wmClass) : connection_(xcb_connect(nullptr, nullptr)) {
    // xcb_connect() returns a connection object even when it fails, so the error has to be asked
    // for.
    if (xcb_connection_has_error(connection_)) {
        throw std::runtime_error("no X display");
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    root_ = screen->root;
    window_ = xcb_generate_id(connection_);
    // The values must stand in the order of their mask bits: override-redirect first, then the
    // event mask. Override-redirect keeps a window manager from placing, framing or delaying the
    // window.
    std::array<std::uint32_t, 2> values{1, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                               XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                               XCB_EVENT_MASK_POINTER_MOTION};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values.data());
    // WM_CLASS holds two strings, instance then class, each ended by a zero byte. With the class
    // "Foo" that makes 12 + 4 = 16 bytes, so the length must come from size() and not from a
    // search for the first zero.
    std::string classValue = "halvex-test";
    classValue.push_back('\0');
    classValue += wmClass;
    classValue.push_back('\0');
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        classValue.size(), classValue.data());
    // Set on the root window, where a window manager would announce the active window, so the test
    // needs none running.
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, atom(connection_, "_NET_ACTIVE_WINDOW"),
                        XCB_ATOM_WINDOW, 32, 1, &window_);
    xcb_map_window(connection_, window_);
    // Must follow the mapping: the server refuses the focus to a window that is not viewable.
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    // Sends the queued requests and waits until the server has handled them, so the window is
    // ready for input when the constructor returns.
    roundTrip();
    xkb_x11_setup_xkb_extension(connection_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr);
}

RecordingWindow::~RecordingWindow() {
    xcb_disconnect(connection_);
}

void RecordingWindow::roundTrip() {
    // The server answers requests in order, so once this reply is here all earlier requests are
    // done and the events they caused have arrived. The reply itself is of no interest.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

std::vector<RecordingWindow::Received> RecordingWindow::collect() {
    roundTrip();
    // The events first, then the keymap: a key's mapping changed before its event, so a keymap read after
    // the events have come holds every key they name, even while another client goes on changing keys.
    std::vector<decltype(owned(xcb_poll_for_event(connection_)))> events;
    while (auto event = owned(xcb_poll_for_event(connection_))) {
        events.push_back(std::move(event));
    }
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                       &xkb_context_unref);
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_x11_keymap_new_from_device(context.get(), connection_,
                                       xkb_x11_get_core_keyboard_device_id(connection_),
                                       XKB_KEYMAP_COMPILE_NO_FLAGS),
        &xkb_keymap_unref);
    if (!keymap) {
        throw std::runtime_error("no keymap");
    }
    // A new state starts with no modifier down, so only modifiers pressed within this batch shape
    // the keysyms and text of the keys after them.
    std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(keymap.get()),
                                                                 &xkb_state_unref);
    std::vector<Received> received;
    for (const auto& event : events) {
        // The top bit marks events that a client made with SendEvent; without it they compare
        // equal to the server's own.
        std::uint8_t type = event->response_type & 0x7F;
        switch (type) {
            case XCB_KEY_PRESS:
            case XCB_KEY_RELEASE: {
                auto* key = reinterpret_cast<xcb_key_press_event_t*>(event.get());
                // Read before the state is updated, so a key is translated with the modifiers that
                // were down before it: Shift and then the A key give Shift_L and A.
                xkb_keysym_t keysym = xkb_state_key_get_one_sym(state.get(), key->detail);
                if (type == XCB_KEY_PRESS) {
                    // Zeroed, so a key that types nothing, such as Shift, adds an empty string.
                    std::array<char, 32> utf8{};
                    xkb_state_key_get_utf8(state.get(), key->detail, utf8.data(), utf8.size());
                    text_ += utf8.data();
                }
                xkb_state_update_key(state.get(), key->detail,
                                     type == XCB_KEY_PRESS ? XKB_KEY_DOWN : XKB_KEY_UP);
                received.push_back({type, keysym, key->root_x, key->root_y});
                break;
            }
            case XCB_BUTTON_PRESS:
            case XCB_BUTTON_RELEASE: {
                auto* button = reinterpret_cast<xcb_button_press_event_t*>(event.get());
                // X reports wheel clicks as buttons too, so scrolling arrives here as a press and
                // a release.
                received.push_back({type, button->detail, button->root_x, button->root_y});
                break;
            }
            case XCB_MOTION_NOTIFY: {
                auto* motion = reinterpret_cast<xcb_motion_notify_event_t*>(event.get());
                received.push_back({type, 0, motion->root_x, motion->root_y});
                break;
            }
            // Other events come unasked, such as the notice that the keyboard mapping has changed,
            // and are left out.
            default:
                break;
        }
    }
    return received;
}

std::string RecordingWindow::typedText() {
    // Called for what it adds to text_; the records it returns are dropped, so a later collect()
    // will not give them again. Presses taken by earlier collect() calls are still in the text.
    collect();
    return std::exchange(text_, {});
}

Point RecordingWindow::pointer() {
    auto reply = owned(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
    // (-1, -1) lies outside the screen and marks a failed query.
    return reply ? Point{double(reply->root_x), double(reply->root_y)} : Point{-1, -1};
}

bool RecordingWindow::anythingHeld() {
    auto pointerState =
        owned(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
    auto keys = owned(xcb_query_keymap_reply(connection_, xcb_query_keymap(connection_), nullptr));
    if (!pointerState || !keys) {
        throw std::runtime_error("no pointer or keyboard state");
    }
    // The mask also carries the modifiers, such as a locked Num Lock, which must not count as a
    // held button.
    constexpr std::uint16_t buttons =
        XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3 | XCB_BUTTON_MASK_4 | XCB_BUTTON_MASK_5;
    return (pointerState->mask & buttons) != 0 ||
           std::ranges::any_of(keys->keys, [](std::uint8_t bits) { return bits != 0; });
}

}  // namespace halvex::test
