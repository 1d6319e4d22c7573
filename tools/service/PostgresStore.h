#pragma once

#include <string>
#include <vector>

#include "tools/service/ServiceStore.h"

struct pg_conn;
struct pg_result;

namespace halvex::service {

// The store shared by several nodes: one PostgreSQL database, its schema brought to the current version at
// opening under a lock, so that nodes starting together migrate once. Values always travel as parameters.
class PostgresStore : public ServiceStore {
  public:
    // std::runtime_error when the database cannot be reached or used.
    explicit PostgresStore(std::string address);
    ~PostgresStore() override;
    PostgresStore(const PostgresStore&) = delete;
    PostgresStore& operator=(const PostgresStore&) = delete;

    void addCode(const std::string& digest, const PendingCode& pending) override;
    std::optional<PendingCode> takeCode(const std::string& digest) override;
    void addTokens(const TokenDigests& tokens, std::int64_t account, Time expires) override;
    std::optional<std::int64_t> rotate(const std::string& used, const TokenDigests& tokens,
                                       Time expires) override;
    std::optional<AccessRecord> access(const std::string& digest) override;
    void revoke(const std::string& digest) override;
    std::optional<Mac> mac(const std::string& id) override;
    std::vector<Mac> macsOf(std::int64_t account) override;
    bool registerMac(const Mac& mac) override;
    Swept sweep(Time now) override;

  private:
    class Result;

    // Runs one statement with its parameters as text; reconnects once when the connection was lost.
    Result run(const char* sql, const std::vector<std::string>& parameters = {});
    template <typename Work>
    auto transaction(Work work);
    void connect();
    void migrate();
    void insertTokens(const TokenDigests& tokens, std::int64_t account, Time expires);

    std::string address_;
    pg_conn* connection_ = nullptr;
    bool inTransaction_ = false;
};

}  // namespace halvex::service
