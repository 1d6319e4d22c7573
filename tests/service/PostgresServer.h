#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace halvex::test {

// A PostgreSQL server of the test's own: a cluster made by initdb in a temporary folder, listening only on
// a Unix socket in that folder, started and stopped with pg_ctl. PostgreSQL refuses to run as root, so under
// root the cluster belongs to an unprivileged user made for the tests.
class PostgresServer {
  public:
    // std::runtime_error when PostgreSQL is not installed or does not start.
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // Stops the server, keeping its data, and starts it again; whether it is running afterwards.
    void stop();
    bool start();

    // The libpq address of its database "postgres".
    std::string address() const;
    static bool available();

  private:
    // Runs a PostgreSQL program as the cluster's owner; its exit status.
    int runAsOwner(std::vector<std::string> argv);

    std::string owner_;
    std::filesystem::path folder_;
};

}  // namespace halvex::test
