#include "tools/service/SqliteStore.h"

#include <sqlite3.h>

#include <array>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/base/Json.h"
#include "tools/service/PostgresStore.h"

namespace halvex::service {

namespace {

using Clock = std::chrono::system_clock;

std::int64_t secondsOf(Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

Clock::time_point timeOf(std::int64_t seconds) {
    return Clock::time_point(std::chrono::seconds(seconds));
}

// Each entry brings the schema from the version of its index to the next; entries are never edited.
constexpr std::array migrations{
    "CREATE TABLE macs (id TEXT PRIMARY KEY, account INTEGER NOT NULL, name TEXT NOT NULL,"
    " fingerprint TEXT NOT NULL);"
    "CREATE INDEX macs_account ON macs(account);"
    "CREATE TABLE refresh_tokens (digest TEXT PRIMARY KEY, account INTEGER NOT NULL);"
    "CREATE TABLE access_tokens (digest TEXT PRIMARY KEY, account INTEGER NOT NULL, expires INTEGER NOT "
    "NULL);"
    "CREATE INDEX access_tokens_expires ON access_tokens(expires);"
    "CREATE TABLE codes (digest TEXT PRIMARY KEY, account INTEGER NOT NULL, client_id TEXT NOT NULL,"
    " redirect_uri TEXT NOT NULL, challenge TEXT NOT NULL, expires INTEGER NOT NULL);"
    "CREATE INDEX codes_expires ON codes(expires);",
};

bool holdsJson(const std::filesystem::path& file) {
    std::ifstream in(file);
    char first = 0;
    in >> first;
    return first == '{';
}

}  // namespace

// One prepared statement; values are bound as parameters, never written into the SQL.
class SqliteStore::Statement {
  public:
    Statement(const SqliteStore& store, sqlite3_stmt* statement) : store_(store), statement_(statement) {}
    Statement(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(statement_); }

    Statement& bind(const std::string& text) {
        check(sqlite3_bind_text(statement_, ++bound_, text.data(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(std::int64_t number) {
        check(sqlite3_bind_int64(statement_, ++bound_, number));
        return *this;
    }
    // True while a row is there to read.
    bool step() {
        auto result = sqlite3_step(statement_);
        if (result != SQLITE_ROW && result != SQLITE_DONE) {
            store_.fail("a query failed");
        }
        return result == SQLITE_ROW;
    }
    std::string text(int column) const {
        auto* value = sqlite3_column_text(statement_, column);
        return value ? std::string(reinterpret_cast<const char*>(value),
                                   static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                     : std::string();
    }
    std::int64_t number(int column) const { return sqlite3_column_int64(statement_, column); }
    int changes() const { return sqlite3_changes(sqlite3_db_handle(statement_)); }

  private:
    void check(int result) {
        if (result != SQLITE_OK) {
            store_.fail("a value could not be bound");
        }
    }

    const SqliteStore& store_;
    sqlite3_stmt* statement_;
    int bound_ = 0;
};

SqliteStore::SqliteStore(const std::optional<std::filesystem::path>& file)
    : name_(file ? file->string() : ":memory:") {
    if (sqlite3_open_v2(name_.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        fail("cannot be opened");
    }
    sqlite3_busy_timeout(db_, 5000);
    execute("PRAGMA synchronous = FULL; PRAGMA secure_delete = ON; PRAGMA foreign_keys = ON;");
    migrate();
}

SqliteStore::~SqliteStore() {
    sqlite3_close(db_);
}

void SqliteStore::fail(const std::string& what) const {
    throw std::runtime_error("the database " + name_ + " " + what + ": " +
                             (db_ ? sqlite3_errmsg(db_) : "no memory"));
}

SqliteStore::Statement SqliteStore::prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
        fail("refused a statement");
    }
    return Statement(*this, statement);
}

void SqliteStore::execute(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail("refused a statement");
    }
}

template <typename Work>
auto SqliteStore::transaction(Work work) {
    execute("BEGIN IMMEDIATE");
    try {
        auto result = work();
        execute("COMMIT");
        return result;
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void SqliteStore::migrate() {
    transaction([&] {
        auto version = prepare("PRAGMA user_version");
        version.step();
        auto current = static_cast<std::size_t>(version.number(0));
        if (current > migrations.size()) {
            throw std::runtime_error("the database " + name_ + " has schema version " +
                                     std::to_string(current) + ", newer than this halvex-service knows");
        }
        for (auto index = current; index < migrations.size(); ++index) {
            execute(migrations[index]);
        }
        // PRAGMA takes no parameters; the number is the program's own.
        execute(("PRAGMA user_version = " + std::to_string(migrations.size())).c_str());
        return true;
    });
}

void SqliteStore::addCode(const std::string& digest, const PendingCode& pending) {
    prepare(
        "INSERT INTO codes (digest, account, client_id, redirect_uri, challenge, expires)"
        " VALUES (?, ?, ?, ?, ?, ?)")
        .bind(digest)
        .bind(pending.account)
        .bind(pending.clientId)
        .bind(pending.redirectUri)
        .bind(pending.challenge)
        .bind(secondsOf(pending.expires))
        .step();
}

std::optional<PendingCode> SqliteStore::takeCode(const std::string& digest) {
    return transaction([&]() -> std::optional<PendingCode> {
        auto found = prepare(
            "SELECT account, client_id, redirect_uri, challenge, expires FROM codes WHERE digest = ?");
        if (!found.bind(digest).step()) {
            return std::nullopt;
        }
        PendingCode pending{found.number(0), found.text(1), found.text(2), found.text(3),
                            timeOf(found.number(4))};
        prepare("DELETE FROM codes WHERE digest = ?").bind(digest).step();
        return pending;
    });
}

void SqliteStore::insertTokens(const TokenDigests& tokens, std::int64_t account, Time expires) {
    prepare("INSERT INTO access_tokens (digest, account, expires) VALUES (?, ?, ?)")
        .bind(tokens.access)
        .bind(account)
        .bind(secondsOf(expires))
        .step();
    prepare("INSERT INTO refresh_tokens (digest, account) VALUES (?, ?)")
        .bind(tokens.refresh)
        .bind(account)
        .step();
}

void SqliteStore::addTokens(const TokenDigests& tokens, std::int64_t account, Time expires) {
    transaction([&] {
        insertTokens(tokens, account, expires);
        return true;
    });
}

std::optional<std::int64_t> SqliteStore::rotate(const std::string& used, const TokenDigests& tokens,
                                                Time expires) {
    return transaction([&]() -> std::optional<std::int64_t> {
        auto found = prepare("SELECT account FROM refresh_tokens WHERE digest = ?");
        if (!found.bind(used).step()) {
            return std::nullopt;
        }
        auto account = found.number(0);
        prepare("DELETE FROM refresh_tokens WHERE digest = ?").bind(used).step();
        insertTokens(tokens, account, expires);
        return account;
    });
}

std::optional<AccessRecord> SqliteStore::access(const std::string& digest) {
    auto found = prepare("SELECT account, expires FROM access_tokens WHERE digest = ?");
    if (!found.bind(digest).step()) {
        return std::nullopt;
    }
    return AccessRecord{found.number(0), timeOf(found.number(1))};
}

void SqliteStore::revoke(const std::string& digest) {
    transaction([&] {
        prepare("DELETE FROM access_tokens WHERE digest = ?").bind(digest).step();
        prepare("DELETE FROM refresh_tokens WHERE digest = ?").bind(digest).step();
        return true;
    });
}

std::optional<Mac> SqliteStore::mac(const std::string& id) {
    auto found = prepare("SELECT id, account, name, fingerprint FROM macs WHERE id = ?");
    if (!found.bind(id).step()) {
        return std::nullopt;
    }
    return Mac{found.text(0), found.number(1), found.text(2), found.text(3)};
}

std::vector<Mac> SqliteStore::macsOf(std::int64_t account) {
    auto found = prepare("SELECT id, account, name, fingerprint FROM macs WHERE account = ? ORDER BY id");
    found.bind(account);
    std::vector<Mac> owned;
    while (found.step()) {
        owned.push_back(Mac{found.text(0), found.number(1), found.text(2), found.text(3)});
    }
    return owned;
}

bool SqliteStore::registerMac(const Mac& mac) {
    // Inserts, or updates only a row of the same account; no change means another account holds the id.
    auto upsert = prepare(
        "INSERT INTO macs (id, account, name, fingerprint) VALUES (?, ?, ?, ?)"
        " ON CONFLICT (id) DO UPDATE SET name = excluded.name, fingerprint = excluded.fingerprint"
        " WHERE macs.account = excluded.account");
    upsert.bind(mac.id).bind(mac.account).bind(mac.name).bind(mac.fingerprint).step();
    return upsert.changes() > 0;
}

ServiceStore::Swept SqliteStore::sweep(Time now) {
    return transaction([&] {
        Swept swept;
        auto codes = prepare("DELETE FROM codes WHERE expires <= ?");
        codes.bind(secondsOf(now)).step();
        swept.codes = static_cast<std::size_t>(codes.changes());
        auto access = prepare("DELETE FROM access_tokens WHERE expires <= ?");
        access.bind(secondsOf(now)).step();
        swept.accessTokens = static_cast<std::size_t>(access.changes());
        return swept;
    });
}

void SqliteStore::importJson(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    try {
        auto parsed = json::parse(text.str());
        const auto& root = json::object(parsed, "the state");
        transaction([&] {
            for (const auto& entry : json::required(root, "access").as_array()) {
                const auto& record = json::object(entry, "an access token");
                prepare("INSERT OR REPLACE INTO access_tokens (digest, account, expires) VALUES (?, ?, ?)")
                    .bind(json::requiredString(record, "digest"))
                    .bind(json::requiredInteger<std::int64_t>(record, "account"))
                    .bind(json::requiredInteger<std::int64_t>(record, "expires"))
                    .step();
            }
            for (const auto& entry : json::required(root, "refresh").as_array()) {
                const auto& record = json::object(entry, "a refresh token");
                prepare("INSERT OR REPLACE INTO refresh_tokens (digest, account) VALUES (?, ?)")
                    .bind(json::requiredString(record, "digest"))
                    .bind(json::requiredInteger<std::int64_t>(record, "account"))
                    .step();
            }
            for (const auto& entry : json::required(root, "macs").as_array()) {
                const auto& record = json::object(entry, "a host");
                prepare("INSERT OR REPLACE INTO macs (id, account, name, fingerprint) VALUES (?, ?, ?, ?)")
                    .bind(json::requiredString(record, "id"))
                    .bind(json::requiredInteger<std::int64_t>(record, "account"))
                    .bind(json::requiredString(record, "name"))
                    .bind(json::requiredString(record, "fingerprint"))
                    .step();
            }
            return true;
        });
    } catch (const std::exception& error) {
        throw std::runtime_error("the state file " + file.string() + " is not usable: " + error.what());
    }
}

boost::asio::awaitable<void> SqliteStore::perform(std::function<void()> work) {
    work();
    co_return;
}

std::unique_ptr<ServiceStore> openSqliteStore(const std::optional<std::filesystem::path>& file) {
    if (!file || !std::filesystem::exists(*file) || !holdsJson(*file)) {
        return std::make_unique<SqliteStore>(file);
    }
    auto converted = *file;
    converted += ".converting";
    std::filesystem::remove(converted);
    try {
        SqliteStore store(converted);
        store.importJson(*file);
    } catch (...) {
        std::filesystem::remove(converted);
        throw;
    }
    auto kept = *file;
    kept += ".json";
    std::filesystem::rename(*file, kept);
    std::filesystem::rename(converted, *file);
    return std::make_unique<SqliteStore>(file);
}

std::unique_ptr<ServiceStore> openStore(const std::optional<std::string>& database, PostgresStore*& shared) {
    if (database && (database->starts_with("postgresql://") || database->starts_with("postgres://"))) {
        auto store = std::make_unique<PostgresStore>(*database);
        shared = store.get();
        return store;
    }
    return openSqliteStore(database ? std::optional<std::filesystem::path>(*database) : std::nullopt);
}

}  // namespace halvex::service
