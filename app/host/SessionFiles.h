#pragma once

#include <memory>

#include "app/base/Bytes.h"
#include "app/session/Control.h"
#include "app/session/Wire.h"

namespace halvex {

// File exchange as the session dispatch drives it.
class SessionFiles {
  public:
    virtual ~SessionFiles() = default;

    // The viewer's fileOffer, fileProgress and fileResult messages.
    virtual void receive(const Control& control) = 0;
    virtual void receiveChunk(ByteView chunk) = 0;
    // The owner's viewer is ready for files on `wire` (held weakly).
    virtual void link(std::weak_ptr<Wire> wire) = 0;
    // Ends any transfer, forgets the wire and clears availability and message.
    virtual void unlink() = 0;
};

}  // namespace halvex
