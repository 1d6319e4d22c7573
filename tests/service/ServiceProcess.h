#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "app/account/HalvexGrant.h"
#include "support/ChildProcess.h"

namespace halvex::test {

// halvex-service on a port the system chooses, started with `options` and stopped at destruction. With
// HALVEX_SERVICE_DATABASE set, its state is kept in that database; with HALVEX_SERVICE_THREADS, it serves its
// connections on that many threads unless `options` say.
class ServiceProcess {
  public:
    // `launcher` runs the service in its own process (as `prlimit --nofile=…` does), so the pid stays its
    // own; `program` replaces the service built here (a bench compares an older build with it).
    explicit ServiceProcess(std::vector<std::string> options, std::vector<std::string> launcher = {},
                            std::string program = HALVEX_SERVICE_PROGRAM);

    // "http://127.0.0.1:<port>", or https when it was given a certificate.
    const std::string& url() const { return url_; }
    unsigned short port() const;
    ChildProcess& process() { return *process_; }
    // The service's resident memory in kilobytes, from /proc.
    long residentKilobytes() const;

  private:
    std::unique_ptr<ChildProcess> process_;
    std::string url_;
};

// halvex-service run with `arguments` (an `account …` command) to its end: its exit status and output.
struct ServiceCommand {
    int status = -1;
    std::string output;
};
ServiceCommand runServiceCommand(const std::vector<std::string>& arguments);
// `halvex-service account add` of the account into `database`, its password given in a file.
void addAccount(const std::string& database, const std::string& name, const std::string& email,
                const std::string& password);

// Follows the sign-in address with tools/dev-browser and returns the callback address it hands over.
std::string devBrowserCallback(const std::string& address);
// An access token of the development account a service started with --auto-approve at `url` signs in.
std::string signedInAccess(const std::string& url);
// The tokens of a sign-in through tools/dev-browser to a service started with --auto-approve.
HalvexGrant signedIn(boost::asio::io_context& io, const ServiceProcess& service);

}  // namespace halvex::test
