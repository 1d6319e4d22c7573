#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <utility>

#include "tools/service/ServiceStore.h"

struct sqlite3;
struct sqlite3_stmt;

namespace halvex::service {

// The embedded store: one SQLite file (or memory only), its schema brought to the current version at
// opening. Each write is its own transaction with a full sync, and deleted rows are overwritten.
class PostgresStore;

class SqliteStore : public ServiceStore {
  public:
    // Nothing: in memory only. std::runtime_error naming the file when it cannot be used.
    explicit SqliteStore(const std::optional<std::filesystem::path>& file);
    ~SqliteStore() override;
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    void addCode(const std::string& digest, const PendingCode& pending) override;
    std::optional<PendingCode> takeCode(const std::string& digest) override;
    void addTokens(const TokenDigests& tokens, std::int64_t account, Time expires) override;
    std::optional<std::int64_t> rotate(const std::string& used, const TokenDigests& tokens, Time expires,
                                       Time now, Time unusedSince) override;
    std::optional<AccessRecord> access(const std::string& digest) override;
    void revoke(const std::string& digest) override;
    bool addAccount(Account& account) override;
    std::optional<Account> account(std::int64_t id) override;
    std::optional<Account> accountByEmail(const std::string& email) override;
    std::vector<Account> accounts() override;
    bool setPassword(std::int64_t account, const std::string& hash) override;
    bool setSecondFactor(std::int64_t account, const std::optional<std::string>& secret) override;
    bool removeAccount(std::int64_t account) override;
    void signedIn(std::int64_t account, Time time) override;
    bool useCodeStep(std::int64_t account, std::int64_t step) override;
    std::optional<Mac> mac(const std::string& id) override;
    std::vector<Mac> macsOf(std::int64_t account) override;
    Registration registerMac(const Mac& mac, std::size_t allowance, Time now) override;
    void seen(const std::string& id, Time now) override;
    bool removeMac(const std::string& id, std::int64_t account) override;
    std::size_t forgetUnseenMacs(Time since) override;
    std::vector<std::string> lapsedAccess(const std::vector<std::string>& digests, Time now) override;
    Swept sweep(Time now, Time unusedSince) override;
    // The file deleted or replaced since it was opened (lasting), not writable, or its disk nearly full.
    std::optional<Fault> fault() override;
    // A local file answers quickly: at once, on the caller's thread.
    boost::asio::awaitable<void> perform(std::function<void()> work, Lane lane) override;

    // Imports hosts and tokens of a JSON state file of earlier versions, in one transaction.
    void importJson(const std::filesystem::path& file);

  private:
    class Statement;

    Statement prepare(const char* sql);
    static Mac macOf(const Statement& row);
    void execute(const char* sql);
    void migrate();
    void insertTokens(const TokenDigests& tokens, std::int64_t account, Time expires,
                      const std::string& family);
    void dropFamily(const std::string& family);
    // Runs `work` as one transaction, rolled back when it throws.
    template <typename Work>
    auto transaction(Work work);
    [[noreturn]] void fail(const std::string& what) const;

    std::string name_;
    sqlite3* db_ = nullptr;
    std::optional<std::filesystem::path> file_;
    // The device and inode of the file opened.
    std::pair<dev_t, ino_t> opened_{};
    bool lost_ = false;
};

// Opens the store at `file`; a JSON state file of earlier versions found there is imported once and kept
// beside it as `file`.json.
std::unique_ptr<ServiceStore> openSqliteStore(const std::optional<std::filesystem::path>& file);
// A PostgreSQL store with that many connections for a postgresql:// or postgres:// address, also set in
// `shared`, else the SQLite store of that file.
std::unique_ptr<ServiceStore> openStore(const std::optional<std::string>& database, std::size_t connections,
                                        PostgresStore*& shared);

}  // namespace halvex::service
