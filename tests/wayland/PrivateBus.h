#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/ChildProcess.h"

namespace halvex::test {

// A session bus of the test's own, listening in `folder`, which it starts and stops. It starts the
// services whose .service files lie in `services`, when given, and no others.
class PrivateBus {
  public:
    explicit PrivateBus(const std::filesystem::path& folder, const std::filesystem::path& services = {});

    // The bus's address; empty when dbus-daemon did not start.
    const std::string& address() const { return address_; }

  private:
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
};

}  // namespace halvex::test
