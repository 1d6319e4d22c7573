#pragma once

#include <boost/asio/awaitable.hpp>

#include "app/base/Executors.h"

namespace halvex {

// Holds a connection to the X server of DISPLAY until the server closes it (killed, crashed, ended by a
// display manager), which its descriptor tells at once, and is then true; false at once when no server
// answers.
boost::asio::awaitable<bool> xConnectionLoss(Executor io);

}  // namespace halvex
