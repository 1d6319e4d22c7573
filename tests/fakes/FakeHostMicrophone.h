#pragma once

#include "app/base/RemoteError.h"
#include "app/microphone/HostMicrophone.h"

namespace halvex::test {

// A feed device that can appear and disappear, and bridges that count what they were given.
class FakeHostMicrophone : public HostMicrophone {
  public:
    bool found = false;
    bool startFails = false;
    int pushed = 0;
    int running = 0;

    bool deviceFound() override { return found; }
    std::unique_ptr<Bridge> start() override {
        if (startFails) {
            throw RemoteError::unavailable("Falha no microfone.");
        }
        return std::make_unique<CountingBridge>(*this);
    }

  private:
    class CountingBridge : public Bridge {
      public:
        explicit CountingBridge(FakeHostMicrophone& owner) : owner_(owner) { ++owner_.running; }
        ~CountingBridge() override { --owner_.running; }
        void push(ByteView) override { ++owner_.pushed; }

      private:
        FakeHostMicrophone& owner_;
    };
};

}  // namespace halvex::test
