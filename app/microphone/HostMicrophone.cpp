/*
 * Answers for a host with no virtual microphone: the device is reported absent, and `start`
 * throws, so a caller never gets a null bridge from it.
 */
#include "app/microphone/HostMicrophone.h"

#include "app/base/RemoteError.h"

namespace halvex {

namespace {

class UnavailableMicrophone final : public HostMicrophone {
  public:
    bool deviceFound() override { return false; }
    std::unique_ptr<Bridge> start() override {
        throw RemoteError::unavailable("O microfone virtual não está instalado.");
    }
};

}  // namespace

std::shared_ptr<HostMicrophone> HostMicrophone::unavailable() {
    return std::make_shared<UnavailableMicrophone>();
}

}  // namespace halvex
