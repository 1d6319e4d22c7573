/*
 * Keeps accounts, sign-in codes, token digests and computers in one SQLite database. A query is
 * prepared as a Statement, given its values in order, stepped, and finalized when it leaves scope;
 * errors come out as exceptions through fail. Steps that depend on one another run inside
 * transaction, which must not be nested. The constructor brings the schema up to date and
 * remembers which file it opened, so that fault can tell later whether that file is still in
 * place. openStore chooses between this store and the PostgreSQL one, and a JSON state file is
 * converted on the way.
 */
#include "tools/service/SqliteStore.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "app/base/Json.h"
#include "tools/service/PostgresStore.h"

namespace halvex::service {

namespace {

using Clock = std::chrono::system_clock;

// Fractions of a second are cut off: 10.9 s after the epoch is stored as 10. Times are bound
// through this function, so comparisons in SQL work on whole seconds.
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
    // Ids are never reused, so that a token or computer of a removed account never passes to a new one.
    "CREATE TABLE accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, email TEXT NOT NULL"
    " UNIQUE, password_hash TEXT NOT NULL, second_factor TEXT, code_step INTEGER NOT NULL DEFAULT 0,"
    " created INTEGER NOT NULL, last_sign_in INTEGER);",
    // Computers seen before this version count as seen when it is applied, so that none is removed at once.
    "ALTER TABLE macs ADD COLUMN last_seen INTEGER;"
    "UPDATE macs SET last_seen = CAST(strftime('%s', 'now') AS INTEGER);"
    "CREATE INDEX macs_last_seen ON macs(last_seen);",
    // Tokens of one sign-in are one family; those from before are each a family of their own, used now.
    "ALTER TABLE access_tokens ADD COLUMN family TEXT;"
    "ALTER TABLE refresh_tokens ADD COLUMN family TEXT;"
    "ALTER TABLE refresh_tokens ADD COLUMN rotated INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE refresh_tokens ADD COLUMN last_used INTEGER;"
    "UPDATE access_tokens SET family = digest;"
    "UPDATE refresh_tokens SET family = digest, last_used = CAST(strftime('%s', 'now') AS INTEGER);"
    "CREATE INDEX access_tokens_family ON access_tokens(family);"
    "CREATE INDEX refresh_tokens_family ON refresh_tokens(family);",
};

// accountOf reads these columns by position, so a change of their order must be made there too.
// The text stops before any WHERE or ORDER BY, which the callers append.
constexpr auto accountColumns =
    "SELECT id, name, email, password_hash, second_factor, created, last_sign_in FROM accounts";

// The database holds password hashes and token digests: only its owner reads it. SQLite gives its journal
// the file's own mode.
void keepPrivate(const std::filesystem::path& file) {
    // Creating the file here, before SQLite opens it, gives a new database mode 0600 from the
    // start. The mode has no effect on a file that exists already, hence the check that follows.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("the database " + file.string() +
                                 " cannot be opened: " + std::strerror(errno));
    }
    struct stat status {};
    // Any permission bit for group or others counts. With 0644, the mask 077 leaves 044, so the
    // mode is cut to 0644 & 0700 = 0600.
    if (::fstat(fd, &status) == 0 && (status.st_mode & 077) != 0) {
        ::fchmod(fd, status.st_mode & 0700);
        std::cerr << "halvex-service: " << file.string() << " was readable by others; it is now 0600"
                  << std::endl;
    }
    ::close(fd);
}

// Tells a JSON state file from a database by its first character that is not white space; a SQLite
// file begins with "SQLite format 3". If the file is missing or empty, the read fails, first stays
// 0 and the answer is false.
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
    // Takes over the statement and finalizes it when destroyed. The store is held by reference and
    // must outlive this object.
    Statement(const SqliteStore& store, sqlite3_stmt* statement) : store_(store), statement_(statement) {}
    // A copy would finalize the same statement twice. prepare can still return one by value,
    // because the result is built directly in the caller's variable.
    Statement(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(statement_); }

    // Parameters are numbered from 1 and bound_ counts up before each use, so the order of the
    // chained calls must match the order of the question marks in the SQL.
    Statement& bind(const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the text may be gone by the time the
        // statement is stepped.
        check(sqlite3_bind_text(statement_, ++bound_, text.data(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(std::int64_t number) {
        check(sqlite3_bind_int64(statement_, ++bound_, number));
        return *this;
    }
    Statement& bind(const std::optional<std::string>& text) {
        if (text) {
            return bind(*text);
        }
        // An empty optional still uses up a parameter; without the increment, the values after it
        // would land one place too early.
        check(sqlite3_bind_null(statement_, ++bound_));
        return *this;
    }
    // True while a row is there to read.
    bool step() {
        // An INSERT, UPDATE or DELETE without returned rows does all its work in this one call and
        // gives false, which is why callers that write ignore the result.
        auto result = sqlite3_step(statement_);
        // This includes SQLITE_BUSY, when another connection has held the lock for longer than the
        // busy timeout.
        if (result != SQLITE_ROW && result != SQLITE_DONE) {
            store_.fail("a query failed");
        }
        return result == SQLITE_ROW;
    }
    // NULL reads as an empty string here and as 0 in number, so columns where the difference
    // matters are tested with null first. The length is taken from SQLite after the text has been
    // fetched, so that zero bytes inside the value do not cut it short.
    std::string text(int column) const {
        auto* value = sqlite3_column_text(statement_, column);
        return value ? std::string(reinterpret_cast<const char*>(value),
                                   static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                     : std::string();
    }
    std::int64_t number(int column) const { return sqlite3_column_int64(statement_, column); }
    bool null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    // SQLite keeps this count for the connection, not for the statement: read it right after step,
    // before another write replaces it.
    int changes() const { return sqlite3_changes(sqlite3_db_handle(statement_)); }

  private:
    void check(int result) {
        if (result != SQLITE_OK) {
            store_.fail("a value could not be bound");
        }
    }

    const SqliteStore& store_;
    sqlite3_stmt* statement_;
    // Number of parameters bound so far, which is also the index of the last one.
    int bound_ = 0;
};

SqliteStore::SqliteStore(const std::optional<std::filesystem::path>& file)
    : name_(file ? file->string() : ":memory:"), file_(file) {
    // This has to come before SQLite opens the path, or SQLite would create a new file with its
    // own default mode.
    if (file) {
        keepPrivate(*file);
    }
    if (sqlite3_open_v2(name_.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        fail("cannot be opened");
    }
    // Waits up to 5000 ms for a lock held by another connection before a statement fails as busy.
    sqlite3_busy_timeout(db_, 5000);
    // These settings belong to the connection and are not all stored in the file, so they are made
    // at each opening. They stand before migrate because SQLite does not change synchronous or
    // foreign_keys inside a transaction. secure_delete overwrites deleted content with zeros, so
    // removed digests do not linger in free pages.
    execute("PRAGMA synchronous = FULL; PRAGMA secure_delete = ON; PRAGMA foreign_keys = ON;");
    migrate();
    struct stat status {};
    // Device and inode identify the file itself rather than its path; fault compares them with
    // what the path leads to later. A database in memory has none.
    if (file_ && ::stat(file_->c_str(), &status) == 0) {
        opened_ = {status.st_dev, status.st_ino};
    }
}

SqliteStore::~SqliteStore() {
    // SQLite refuses to close a connection with unfinalized statements. The methods keep theirs as
    // local variables, so none is left by now.
    sqlite3_close(db_);
}

// Always throws. The message is that of the connection's latest error, so call this before
// anything else uses the connection. SQLite leaves the handle null only if it could not allocate
// it.
void SqliteStore::fail(const std::string& what) const {
    throw std::runtime_error("the database " + name_ + " " + what + ": " +
                             (db_ ? sqlite3_errmsg(db_) : "no memory"));
}

// Compiles only the first statement in the text; lists of statements go through execute. SQLite
// keeps its own copy of the SQL, so a string built just for the call is enough.
SqliteStore::Statement SqliteStore::prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
        fail("refused a statement");
    }
    return Statement(*this, statement);
}

// Runs a whole list of statements separated by semicolons, without parameters, and drops any rows
// they give.
void SqliteStore::execute(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail("refused a statement");
    }
}

// Runs work and commits, or rolls back and passes the exception on. Work must return a value, so
// steps with nothing to report return true. Only an exception undoes its writes: an early return,
// even of nullopt or false, is committed.
template <typename Work>
auto SqliteStore::transaction(Work work) {
    // IMMEDIATE takes the write lock at once, so nothing another connection writes can come
    // between a read in work and the write that rests on it.
    execute("BEGIN IMMEDIATE");
    try {
        auto result = work();
        execute("COMMIT");
        return result;
    } catch (...) {
        // The result is ignored on purpose: SQLite may have rolled back already, and the first
        // error is the one worth reporting.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Applies the missing migrations and the new version number in one transaction, so a failure
// leaves the old schema with its old number. A second process starting at the same time waits for
// the lock and then finds the work done.
void SqliteStore::migrate() {
    transaction([&] {
        auto version = prepare("PRAGMA user_version");
        version.step();
        // A new database has version 0 and runs every entry. One at version 2 runs the entries
        // with index 2 and 3 and ends at 4; one at 4 runs none.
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

// The digest is the primary key, so adding the same one again makes step throw.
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

// Reads and deletes the code in one transaction, so it can be redeemed once: a second caller finds
// no row. The expiry is not tested here but handed back for the caller to judge.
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

// Opens no transaction of its own; addTokens and rotate call it inside theirs, so the two tokens
// are stored together or not at all. Only the access token gets an expiry. The refresh token ages
// by last_used instead, which starts at the current time.
void SqliteStore::insertTokens(const TokenDigests& tokens, std::int64_t account, Time expires,
                               const std::string& family) {
    prepare("INSERT INTO access_tokens (digest, account, expires, family) VALUES (?, ?, ?, ?)")
        .bind(tokens.access)
        .bind(account)
        .bind(secondsOf(expires))
        .bind(family)
        .step();
    prepare("INSERT INTO refresh_tokens (digest, account, family, last_used) VALUES (?, ?, ?, ?)")
        .bind(tokens.refresh)
        .bind(account)
        .bind(family)
        .bind(secondsOf(Clock::now()))
        .step();
}

// Ends a whole sign-in, whichever of its tokens led here. Rows whose family is NULL do not match.
// It relies on the caller's transaction to remove both kinds together.
void SqliteStore::dropFamily(const std::string& family) {
    prepare("DELETE FROM access_tokens WHERE family = ?").bind(family).step();
    prepare("DELETE FROM refresh_tokens WHERE family = ?").bind(family).step();
}

// Starts a new family, named after the digest of its first refresh token. If A is later rotated to
// B and B to C, all three carry family A.
void SqliteStore::addTokens(const TokenDigests& tokens, std::int64_t account, Time expires) {
    transaction([&] {
        insertTokens(tokens, account, expires, tokens.refresh);
        return true;
    });
}

// Exchanges a refresh token for a new pair in the same family and returns its account. An unknown
// token gives nullopt and changes nothing.
std::optional<std::int64_t> SqliteStore::rotate(const std::string& used, const TokenDigests& tokens,
                                                Time expires, Time now, Time unusedSince) {
    return transaction([&]() -> std::optional<std::int64_t> {
        // Imported tokens have no family yet, so their own digest stands in for it; the UPDATE
        // below then writes it to the row, which joins the old token to its successors.
        auto found = prepare(
            "SELECT account, COALESCE(family, digest), rotated, last_used FROM refresh_tokens WHERE digest = "
            "?");
        if (!found.bind(used).step()) {
            return std::nullopt;
        }
        auto account = found.number(0);
        auto family = found.text(1);
        // A token that was already exchanged and turns up again ends the whole family, the newest
        // tokens included. So does one last used before unusedSince. Without a recorded last use,
        // as after an import, age is not held against it.
        if (found.number(2) != 0 || (!found.null(3) && timeOf(found.number(3)) < unusedSince)) {
            dropFamily(family);
            return std::nullopt;
        }
        // Kept, marked, so that it is known again if it comes back.
        prepare("UPDATE refresh_tokens SET rotated = 1, family = ?, last_used = ? WHERE digest = ?")
            .bind(family)
            .bind(secondsOf(now))
            .bind(used)
            .step();
        insertTokens(tokens, account, expires, family);
        return account;
    });
}

// Gives back the digests that are unknown or expired, in the order they came. A token expiring at
// exactly the current second counts as lapsed, in line with sweep, which deletes it at that
// second.
std::vector<std::string> SqliteStore::lapsedAccess(const std::vector<std::string>& digests, Time now) {
    std::vector<std::string> lapsed;
    for (const auto& digest : digests) {
        auto found = prepare("SELECT 1 FROM access_tokens WHERE digest = ? AND expires > ?");
        if (!found.bind(digest).bind(secondsOf(now)).step()) {
            lapsed.push_back(digest);
        }
    }
    return lapsed;
}

// The LEFT JOIN keeps a token whose account has no row; the last value of the record is then
// false. An expired token is still returned, with its expiry, until sweep removes it.
std::optional<AccessRecord> SqliteStore::access(const std::string& digest) {
    auto found = prepare(
        "SELECT access_tokens.account, expires, accounts.id IS NOT NULL FROM access_tokens"
        " LEFT JOIN accounts ON accounts.id = access_tokens.account WHERE digest = ?");
    if (!found.bind(digest).step()) {
        return std::nullopt;
    }
    return AccessRecord{found.number(0), timeOf(found.number(1)), found.number(2) != 0};
}

namespace {

// Expects a row selected with accountColumns, on which step has just returned true.
template <typename Row>
Account accountOf(const Row& row) {
    Account account{row.number(0), row.text(1),           row.text(2), row.text(3),
                    std::nullopt,  timeOf(row.number(5)), std::nullopt};
    // Tested first because text would turn NULL into an empty string, and the account would seem
    // to have a second factor.
    if (!row.null(4)) {
        account.secondFactor = row.text(4);
    }
    if (!row.null(6)) {
        account.lastSignIn = timeOf(row.number(6));
    }
    return account;
}

}  // namespace

// Returns false if the email is taken, leaving the stored account and the id of the argument as
// they were. The conflict is settled within the INSERT, so no separate lookup is needed.
bool SqliteStore::addAccount(Account& account) {
    auto insert = prepare(
        "INSERT INTO accounts (name, email, password_hash, second_factor, created) VALUES (?, ?, ?, ?, ?)"
        " ON CONFLICT (email) DO NOTHING");
    insert.bind(account.name)
        .bind(account.email)
        .bind(account.passwordHash)
        .bind(account.secondFactor)
        .bind(secondsOf(account.created))
        .step();
    if (insert.changes() == 0) {
        return false;
    }
    // This is the id of the connection's latest insert, so it must be read before another row is
    // added.
    account.id = sqlite3_last_insert_rowid(db_);
    return true;
}

std::optional<Account> SqliteStore::account(std::int64_t id) {
    auto found = prepare((std::string(accountColumns) + " WHERE id = ?").c_str());
    if (!found.bind(id).step()) {
        return std::nullopt;
    }
    return accountOf(found);
}

// The column has SQLite's default collation, which compares bytes: an address in different case is
// not found.
std::optional<Account> SqliteStore::accountByEmail(const std::string& email) {
    auto found = prepare((std::string(accountColumns) + " WHERE email = ?").c_str());
    if (!found.bind(email).step()) {
        return std::nullopt;
    }
    return accountOf(found);
}

std::vector<Account> SqliteStore::accounts() {
    auto found = prepare((std::string(accountColumns) + " ORDER BY id").c_str());
    std::vector<Account> all;
    while (found.step()) {
        all.push_back(accountOf(found));
    }
    return all;
}

// A new password signs the account out everywhere, in the same transaction, so no token outlives
// the old password. An unknown account gives false.
bool SqliteStore::setPassword(std::int64_t account, const std::string& hash) {
    return transaction([&] {
        auto update = prepare("UPDATE accounts SET password_hash = ? WHERE id = ?");
        update.bind(hash).bind(account).step();
        if (update.changes() == 0) {
            return false;
        }
        prepare("DELETE FROM access_tokens WHERE account = ?").bind(account).step();
        prepare("DELETE FROM refresh_tokens WHERE account = ?").bind(account).step();
        return true;
    });
}

// Without a secret, the second factor is switched off. code_step goes back to 0 so that steps used
// up with the former secret do not block codes of the new one.
bool SqliteStore::setSecondFactor(std::int64_t account, const std::optional<std::string>& secret) {
    auto update = prepare("UPDATE accounts SET second_factor = ?, code_step = 0 WHERE id = ?");
    update.bind(secret).bind(account).step();
    return update.changes() > 0;
}

// The tables declare no foreign keys, so what belongs to the account has to be deleted here table
// by table. A new table with an account column needs its line in this list. The result tells only
// whether the account itself existed.
bool SqliteStore::removeAccount(std::int64_t account) {
    return transaction([&] {
        for (const auto* sql :
             {"DELETE FROM codes WHERE account = ?", "DELETE FROM access_tokens WHERE account = ?",
              "DELETE FROM refresh_tokens WHERE account = ?", "DELETE FROM macs WHERE account = ?"}) {
            prepare(sql).bind(account).step();
        }
        auto removed = prepare("DELETE FROM accounts WHERE id = ?");
        removed.bind(account).step();
        return removed.changes() > 0;
    });
}

void SqliteStore::signedIn(std::int64_t account, Time time) {
    prepare("UPDATE accounts SET last_sign_in = ? WHERE id = ?").bind(secondsOf(time)).bind(account).step();
}

// Accepts a step only if it is later than the last one used. With 100 stored, 99 and 100 are
// refused and 101 is taken and stored. Test and update are one statement, so two sign-ins cannot
// both use the same step.
bool SqliteStore::useCodeStep(std::int64_t account, std::int64_t step) {
    auto update = prepare("UPDATE accounts SET code_step = ? WHERE id = ? AND code_step < ?");
    update.bind(step).bind(account).bind(step).step();
    return update.changes() > 0;
}

// The digest may be of either kind. A refresh token takes its whole family with it, an access
// token only itself; an unknown digest changes nothing.
void SqliteStore::revoke(const std::string& digest) {
    transaction([&] {
        auto refresh = prepare("SELECT COALESCE(family, digest) FROM refresh_tokens WHERE digest = ?");
        if (refresh.bind(digest).step()) {
            auto family = refresh.text(0);
            dropFamily(family);
            // An imported token may still have NULL as its family, which dropFamily does not
            // match, so the row is deleted by its digest as well.
            prepare("DELETE FROM refresh_tokens WHERE digest = ?").bind(digest).step();
        }
        prepare("DELETE FROM access_tokens WHERE digest = ?").bind(digest).step();
        return true;
    });
}

// Reads by position: id, account, name, fingerprint, last_seen. Both queries that feed it must
// keep this order.
Mac SqliteStore::macOf(const Statement& row) {
    Mac mac{row.text(0), row.number(1), row.text(2), row.text(3), std::nullopt};
    if (!row.null(4)) {
        mac.lastSeen = timeOf(row.number(4));
    }
    return mac;
}

std::optional<Mac> SqliteStore::mac(const std::string& id) {
    auto found = prepare("SELECT id, account, name, fingerprint, last_seen FROM macs WHERE id = ?");
    if (!found.bind(id).step()) {
        return std::nullopt;
    }
    return macOf(found);
}

std::vector<Mac> SqliteStore::macsOf(std::int64_t account) {
    auto found =
        prepare("SELECT id, account, name, fingerprint, last_seen FROM macs WHERE account = ? ORDER BY id");
    found.bind(account);
    std::vector<Mac> owned;
    while (found.step()) {
        owned.push_back(macOf(found));
    }
    return owned;
}

// A known computer has to match in account and fingerprint; then its name and last_seen are
// refreshed, and the allowance plays no part. Only a new one is counted against it. The
// transaction keeps two registrations from both taking the last free place.
Registration SqliteStore::registerMac(const Mac& mac, std::size_t allowance, Time now) {
    return transaction([&] {
        auto held = prepare("SELECT account, fingerprint FROM macs WHERE id = ?");
        if (held.bind(mac.id).step()) {
            if (held.number(0) != mac.account) {
                return Registration::ownedElsewhere;
            }
            if (held.text(1) != mac.fingerprint) {
                return Registration::fingerprintChanged;
            }
            prepare("UPDATE macs SET name = ?, last_seen = ? WHERE id = ?")
                .bind(mac.name)
                .bind(secondsOf(now))
                .bind(mac.id)
                .step();
            return Registration::registered;
        }
        auto count = prepare("SELECT COUNT(*) FROM macs WHERE account = ?");
        count.bind(mac.account).step();
        // The count is taken before the insert: with an allowance of 3, an account holding 2 gets
        // one more and one holding 3 is refused.
        if (static_cast<std::size_t>(count.number(0)) >= allowance) {
            return Registration::tooManyComputers;
        }
        prepare("INSERT INTO macs (id, account, name, fingerprint, last_seen) VALUES (?, ?, ?, ?, ?)")
            .bind(mac.id)
            .bind(mac.account)
            .bind(mac.name)
            .bind(mac.fingerprint)
            .bind(secondsOf(now))
            .step();
        return Registration::registered;
    });
}

void SqliteStore::seen(const std::string& id, Time now) {
    prepare("UPDATE macs SET last_seen = ? WHERE id = ?").bind(secondsOf(now)).bind(id).step();
}

// The account is part of the condition, so an id owned by another account is left alone and gives
// false, just like an unknown one.
bool SqliteStore::removeMac(const std::string& id, std::int64_t account) {
    auto removed = prepare("DELETE FROM macs WHERE id = ? AND account = ?");
    removed.bind(id).bind(account).step();
    return removed.changes() > 0;
}

// A computer without a last_seen, as after an import, is not removed, because a comparison with
// NULL is never true in SQL.
std::size_t SqliteStore::forgetUnseenMacs(Time since) {
    auto removed = prepare("DELETE FROM macs WHERE last_seen < ?");
    removed.bind(secondsOf(since)).step();
    return static_cast<std::size_t>(removed.changes());
}

// Clears out unused sign-ins first, then whatever has expired. The order of the first two
// statements matters: both find stale families through their unrotated refresh token, so deleting
// refresh tokens first would leave the access tokens behind. The third drops old rotated tokens
// even where the family lives on.
ServiceStore::Swept SqliteStore::sweep(Time now, Time unusedSince) {
    return transaction([&] {
        for (const auto* sql :
             {"DELETE FROM access_tokens WHERE family IN (SELECT family FROM refresh_tokens"
              " WHERE rotated = 0 AND last_used < ?)",
              "DELETE FROM refresh_tokens WHERE family IN (SELECT family FROM refresh_tokens"
              " WHERE rotated = 0 AND last_used < ?)",
              "DELETE FROM refresh_tokens WHERE rotated = 1 AND last_used < ?"}) {
            // Each of the three statements has exactly one parameter, the same limit.
            prepare(sql).bind(secondsOf(unusedSince)).step();
        }
        // Counts only what the two deletions by expiry remove, not the tokens dropped in the loop
        // above.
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

// Loads a JSON state file in one transaction, so a missing or malformed entry leaves nothing
// imported. Any error is rethrown with the name of the file.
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
                // If a digest occurs twice, the later entry replaces the earlier one instead of
                // stopping the import; the other two lists work the same way.
                prepare("INSERT OR REPLACE INTO access_tokens (digest, account, expires) VALUES (?, ?, ?)")
                    .bind(json::requiredString(record, "digest"))
                    .bind(json::requiredInteger<std::int64_t>(record, "account"))
                    .bind(json::requiredInteger<std::int64_t>(record, "expires"))
                    .step();
            }
            for (const auto& entry : json::required(root, "refresh").as_array()) {
                const auto& record = json::object(entry, "a refresh token");
                // Family and last_used stay NULL, since the migration that fills them has already
                // run on this database. rotate and revoke allow for that.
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

std::optional<ServiceStore::Fault> SqliteStore::fault() {
    if (!file_) {
        return std::nullopt;
    }
    struct stat status {};
    // Once set, lost_ stays set for the life of the store, even if the first file comes back to
    // its path. In that case present is true and the message speaks of a replaced file.
    bool present = ::stat(file_->c_str(), &status) == 0;
    // SQLite would go on writing into a deleted file, and switching to a restored one would mix two states.
    lost_ = lost_ || !present || std::pair(status.st_dev, status.st_ino) != opened_;
    if (lost_) {
        return Fault{"database_replaced",
                     "the database " + name_ +
                         (present ? " is not the file opened any more (replaced or restored): writes are "
                                    "refused; restart the service to use it"
                                  : " was deleted while open: writes are refused until it is restored and "
                                    "the service restarted"),
                     true};
    }
    // A bare file name such as "state.db" has an empty parent path, which stands for the current
    // directory.
    auto folder = file_->parent_path().empty() ? std::filesystem::path(".") : file_->parent_path();
    // The journal is a new file beside the database.
    if (::access(file_->c_str(), W_OK) != 0 || ::access(folder.c_str(), W_OK) != 0) {
        return Fault{"database_read_only", "the database " + name_ + " is not writable: writes fail", false};
    }
    struct statvfs disk {};
    // 1 << 20 is 1048576 bytes. With fragments of 4096 bytes, 255 free ones make 1044480 and count
    // as full, while 256 are just enough. The cast keeps the product from overflowing where the
    // field is narrower, and if statvfs itself fails, no fault is reported.
    constexpr unsigned long long reserve = 1 << 20;
    if (::statvfs(folder.c_str(), &disk) == 0 &&
        static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize < reserve) {
        return Fault{"disk_full", "the disk of the database " + name_ + " is full: writes fail", false};
    }
    return std::nullopt;
}

// Runs the work in place once the result is awaited, so the awaiting thread is blocked until it is
// done. The lane makes no difference here.
boost::asio::awaitable<void> SqliteStore::perform(std::function<void()> work, Lane) {
    work();
    co_return;
}

// A file holding JSON is turned into a database under the same path: "state" is imported into
// "state.converting", then kept as "state.json" while the new file takes its name. Any other path,
// or none, goes straight to the store.
std::unique_ptr<ServiceStore> openSqliteStore(const std::optional<std::filesystem::path>& file) {
    if (!file || !std::filesystem::exists(*file) || !holdsJson(*file)) {
        return std::make_unique<SqliteStore>(file);
    }
    auto converted = *file;
    converted += ".converting";
    // Clears what an interrupted conversion may have left, so the import starts from an empty
    // database.
    std::filesystem::remove(converted);
    try {
        // The store lives only inside this block, so its connection is closed before the file is
        // renamed.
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
    // Opened afresh under the final name, so that the store's messages and the checks in fault
    // refer to that path.
    return std::make_unique<SqliteStore>(file);
}

// The scheme at the start of the text decides; anything else is taken as a file path, and no value
// gives a database in memory. shared is set only for PostgreSQL and otherwise left as it was. It
// does not own the store and is valid only as long as the returned pointer keeps it.
std::unique_ptr<ServiceStore> openStore(const std::optional<std::string>& database, std::size_t connections,
                                        PostgresStore*& shared) {
    if (database && (database->starts_with("postgresql://") || database->starts_with("postgres://"))) {
        auto store = std::make_unique<PostgresStore>(*database, connections);
        shared = store.get();
        return store;
    }
    return openSqliteStore(database ? std::optional<std::filesystem::path>(*database) : std::nullopt);
}

}  // namespace halvex::service
