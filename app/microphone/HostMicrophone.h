#pragma once

#include <memory>

#include "app/base/Bytes.h"

namespace halvex {

// The virtual microphone as the host uses it: whether its feed device is installed, and a bridge that plays
// the viewer's microphone into it. Until the bridge is wired in, `unavailable` answers for it.
class HostMicrophone {
  public:
    class Bridge {
      public:
        virtual ~Bridge() = default;
        // One `microphone` packet's samples; releasing the bridge stops it.
        virtual void push(ByteView samples) = 0;
    };

    virtual ~HostMicrophone() = default;

    virtual bool deviceFound() = 0;
    // A started bridge; RemoteError unavailable when it cannot be created or started.
    virtual std::unique_ptr<Bridge> start() = 0;

    // No device, and every start fails.
    static std::shared_ptr<HostMicrophone> unavailable();
};

}  // namespace halvex
