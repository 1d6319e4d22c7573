#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace halvex::test {

// halvex-service on a port the system chooses, started with `options` and stopped at destruction.
class ServiceProcess {
  public:
    explicit ServiceProcess(std::vector<std::string> options);

    // "http://127.0.0.1:<port>".
    const std::string& url() const { return url_; }
    ChildProcess& process() { return *process_; }

  private:
    std::unique_ptr<ChildProcess> process_;
    std::string url_;
};

// Follows the sign-in address with tools/dev-browser and returns the callback address it hands over.
std::string devBrowserCallback(const std::string& address);

}  // namespace halvex::test
