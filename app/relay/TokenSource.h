#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>

namespace halvex {

// A current access token of the account, refreshed when needed; throws when none can be had.
using TokenSource = std::function<boost::asio::awaitable<std::string>()>;

}  // namespace halvex
