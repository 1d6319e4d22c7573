#pragma once

#include <boost/asio/awaitable.hpp>

#include "app/base/Executors.h"

namespace halvex {

// Holds a connection to the compositor of WAYLAND_DISPLAY until the compositor closes it (killed,
// crashed, logged out), which its descriptor tells at once (its socket file outlives a killed
// compositor), and is then true; false at once when none answers.
boost::asio::awaitable<bool> waylandConnectionLoss(Executor io);

}  // namespace halvex
