#pragma once

#include "app/platform/Displays.h"

namespace halvex {

// GNOME's monitors from its display configuration; identifiers are hashes of the connector names.
class MutterDisplays : public Displays {
  public:
    boost::asio::awaitable<std::vector<ShareableDisplay>> shareable() override;
    std::uint32_t mainDisplayID() override;
};

}  // namespace halvex
