/*
 * Opens the X connection for remote input, checks that XTEST is there and closes the connection on
 * destruction. Requests only collect in XCB's buffer until flush or a wait for a reply sends them.
 */
#include "app/platform/linux/x11/XInputConnection.h"

#include <xcb/xtest.h>

#include <cstdlib>

#include "app/base/RemoteError.h"

namespace halvex {

XInputConnection::XInputConnection() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_)) {
        // The destructor does not run when a constructor throws, so each failing path disconnects
        // by hand; XCB wants this even for a connection that never came up.
        xcb_disconnect(connection_);
        throw RemoteError::unavailable(
            "Não foi possível acessar a tela deste computador para o controle remoto.");
    }
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection_, &xcb_test_id);
    if (!xtest || !xtest->present) {
        xcb_disconnect(connection_);
        throw RemoteError::unavailable("Este computador não aceita controle remoto do mouse e do teclado.");
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
}

XInputConnection::~XInputConnection() {
    xcb_disconnect(connection_);
}

void XInputConnection::discardEvents() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        std::free(event);
    }
}

void XInputConnection::flush() {
    xcb_flush(connection_);
}

}  // namespace halvex
