#pragma once

#include <xcb/xcb.h>

namespace halvex {

// The X connection that the input services share: the display named by DISPLAY, its first screen's root.
// Main thread only.
class XInputConnection {
  public:
    // Throws RemoteError when the display cannot be reached or lacks XTEST.
    XInputConnection();
    ~XInputConnection();
    XInputConnection(const XInputConnection&) = delete;
    XInputConnection& operator=(const XInputConnection&) = delete;

    xcb_connection_t* get() const { return connection_; }
    xcb_window_t root() const { return root_; }
    // Discards queued events and errors: the services never select events, but keyboard mapping
    // notifications and errors of unchecked requests still arrive.
    void discardEvents();
    // Sends the buffered requests.
    void flush();

  private:
    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_NONE;
};

}  // namespace halvex
