#pragma once

#include <stdexcept>
#include <string>

namespace halvex::viewer {

// A call to the service that did not give what it asks for. what() is the service's own answer (HTTP status
// and error code) for standard error; `reason` says why in Portuguese, for a sentence of the window's.
class ServiceRefusal : public std::runtime_error {
  public:
    ServiceRefusal(const std::string& detail, std::string reason)
        : std::runtime_error(detail), reason_(std::move(reason)) {}

    // The reason for an answer with `status` and the service's `error` code (empty when it gave none).
    static std::string reasonFor(unsigned status, const std::string& error);

    const std::string& reason() const { return reason_; }

  private:
    std::string reason_;
};

}  // namespace halvex::viewer
