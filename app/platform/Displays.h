#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/platform/ShareableDisplay.h"

namespace halvex {

// The displays of this desktop that can be shared.
class Displays {
  public:
    virtual ~Displays() = default;

    // The shareable displays in the platform's order; RemoteError unavailable when they cannot be listed.
    virtual boost::asio::awaitable<std::vector<ShareableDisplay>> shareable() = 0;
    // The main display's identifier; 0 when there is none.
    virtual std::uint32_t mainDisplayID() = 0;
};

}  // namespace halvex
