#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace halvex::test {

// nginx with the deployed multi-node site (tools/service/deploy/nginx-halvex-nodes.conf) in front of the
// given node ports, on a loopback port of its own, with a private configuration and prefix. Stopped and
// removed at destruction.
class NginxFront {
  public:
    struct Setup {
        std::vector<unsigned short> nodes;
        unsigned short port = freePort();
        // TLS with this PEM certificate and private key, as deployed; plain HTTP when empty.
        std::filesystem::path certificate{};
        std::filesystem::path privateKey{};
        // Presence sockets go to the first node and every other request outside the sessions' routing to
        // the second, each falling back on the other: while both live, what a host is asked and the
        // invitations it makes cross from one node to the other.
        bool crossed = false;
        // Where the deployed access log goes; none when empty.
        std::filesystem::path accessLog{};
        // Its worker processes and the connections each may hold.
        unsigned workers = 1;
        unsigned workerConnections = 512;
    };

    // std::runtime_error when nginx does not start.
    explicit NginxFront(const Setup& setup);
    ~NginxFront();
    NginxFront(const NginxFront&) = delete;
    NginxFront& operator=(const NginxFront&) = delete;

    const std::string& url() const { return url_; }
    // nginx's master process, whose children are its workers.
    pid_t pid() const { return process_->pid(); }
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
