// Linked into a service test program, runs its tests against a PostgreSQL server of its own: the server
// starts before the first test, and every service the tests start keeps its state there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "PostgresServer.h"

namespace halvex::test {
namespace {

class PostgresBackend : public ::testing::Environment {
  public:
    void SetUp() override {
        if (!PostgresServer::available()) {
            GTEST_SKIP() << "PostgreSQL 15 is not installed";
        }
        server_ = std::make_unique<PostgresServer>();
        ::setenv("HALVEX_SERVICE_DATABASE", server_->address().c_str(), 1);
    }
    void TearDown() override { server_.reset(); }

  private:
    std::unique_ptr<PostgresServer> server_;
};

[[maybe_unused]] auto* const backend = ::testing::AddGlobalTestEnvironment(new PostgresBackend);

}  // namespace
}  // namespace halvex::test
