#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace halvex::test {

// nginx with the deployed multi-node site (tools/service/deploy/nginx-halvex-nodes.conf) in front of the
// given node ports, on a loopback port of its own, plain HTTP, with a private configuration and prefix.
// Stopped and removed at destruction.
class NginxFront {
  public:
    // std::runtime_error when nginx does not start.
    explicit NginxFront(const std::vector<unsigned short>& nodes, unsigned short port = freePort());
    ~NginxFront();
    NginxFront(const NginxFront&) = delete;
    NginxFront& operator=(const NginxFront&) = delete;

    const std::string& url() const { return url_; }
    // Whether nginx and its Perl module are installed.
    static bool available();
    // A loopback port free now; nginx cannot be told to choose one and report it.
    static unsigned short freePort();

  private:
    std::filesystem::path folder_;
    std::unique_ptr<ChildProcess> process_;
    std::string url_;
};

}  // namespace halvex::test
