/*
 * Keeps accounts, tokens, computers, presence, invitations, sessions and signals in PostgreSQL,
 * where several nodes can share them. The constructor connects every worker and brings the schema
 * up to date before it starts the threads. From then on `perform` queues a piece of work in a
 * lane, a worker's `serve` runs it with that worker's connection as the current one, and the
 * waiting coroutine resumes on its own executor. The store's methods block in `run`, which finds
 * the connection through the thread it is called on. What must hold across nodes rests on row
 * locks, advisory locks and single statements, while NOTIFY wakes the node that has a signal to
 * take.
 */
#include "tools/service/PostgresStore.h"

#include <libpq-fe.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <tuple>

namespace halvex::service {

namespace asio = boost::asio;

namespace {

using Clock = std::chrono::system_clock;

// Drops the fraction of a second, so a time of 100.9 s is stored as 100 and an expiry may fall up
// to a second early.
std::string secondsOf(Clock::time_point time) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count());
}

// The way back from `secondsOf`, to the start of the stored second.
Clock::time_point timeOf(std::int64_t seconds) {
    return Clock::time_point(std::chrono::seconds(seconds));
}

// Each entry brings the schema from the version of its index to the next; entries are never edited.
constexpr std::array migrations{
    "CREATE TABLE macs (id TEXT PRIMARY KEY, account BIGINT NOT NULL, name TEXT NOT NULL,"
    " fingerprint TEXT NOT NULL);"
    "CREATE INDEX macs_account ON macs(account);"
    "CREATE TABLE refresh_tokens (digest TEXT PRIMARY KEY, account BIGINT NOT NULL);"
    "CREATE TABLE access_tokens (digest TEXT PRIMARY KEY, account BIGINT NOT NULL, expires BIGINT NOT NULL);"
    "CREATE INDEX access_tokens_expires ON access_tokens(expires);"
    "CREATE TABLE codes (digest TEXT PRIMARY KEY, account BIGINT NOT NULL, client_id TEXT NOT NULL,"
    " redirect_uri TEXT NOT NULL, challenge TEXT NOT NULL, expires BIGINT NOT NULL);"
    "CREATE INDEX codes_expires ON codes(expires);",
    "CREATE TABLE nodes (id TEXT PRIMARY KEY, seen BIGINT NOT NULL);"
    "CREATE TABLE presence (mac TEXT PRIMARY KEY, node TEXT NOT NULL);"
    "CREATE TABLE sessions (id TEXT PRIMARY KEY, mac TEXT NOT NULL, account BIGINT NOT NULL,"
    " kind TEXT NOT NULL, invite TEXT, expires BIGINT NOT NULL);"
    "CREATE TABLE invitations (code TEXT PRIMARY KEY, mac TEXT NOT NULL, node TEXT NOT NULL,"
    " expires BIGINT NOT NULL);"
    "CREATE INDEX invitations_mac ON invitations(mac);",
    "CREATE TABLE signals (id BIGSERIAL PRIMARY KEY, node TEXT NOT NULL, mac TEXT NOT NULL,"
    " text TEXT NOT NULL, expires BIGINT NOT NULL);"
    "CREATE INDEX signals_node ON signals(node);",
    "CREATE TABLE accounts (id BIGSERIAL PRIMARY KEY, name TEXT NOT NULL, email TEXT NOT NULL UNIQUE,"
    " password_hash TEXT NOT NULL, second_factor TEXT, code_step BIGINT NOT NULL DEFAULT 0,"
    " created BIGINT NOT NULL, last_sign_in BIGINT);",
    // A signal that asks for an acknowledgement names the node waiting for it and that node's number for it;
    // the indexes let a node's rows go without a scan.
    "ALTER TABLE signals ADD COLUMN IF NOT EXISTS origin TEXT, ADD COLUMN IF NOT EXISTS ack BIGINT;"
    "CREATE INDEX IF NOT EXISTS signals_origin ON signals(origin, ack);"
    "CREATE INDEX IF NOT EXISTS signals_expires ON signals(expires);"
    "CREATE INDEX IF NOT EXISTS presence_node ON presence(node);"
    "CREATE INDEX IF NOT EXISTS invitations_node ON invitations(node);"
    "CREATE INDEX IF NOT EXISTS invitations_expires ON invitations(expires);"
    "CREATE INDEX IF NOT EXISTS sessions_expires ON sessions(expires);",
    // Computers seen before this version count as seen when it is applied, so that none is removed at once.
    "ALTER TABLE macs ADD COLUMN last_seen BIGINT;"
    "UPDATE macs SET last_seen = CAST(EXTRACT(EPOCH FROM now()) AS BIGINT);"
    "CREATE INDEX macs_last_seen ON macs(last_seen);",
    // Tokens of one sign-in are one family; those from before are each a family of their own, used now.
    "ALTER TABLE access_tokens ADD COLUMN family TEXT;"
    "ALTER TABLE refresh_tokens ADD COLUMN family TEXT, ADD COLUMN rotated BOOLEAN NOT NULL DEFAULT false,"
    " ADD COLUMN last_used BIGINT;"
    "UPDATE access_tokens SET family = digest;"
    "UPDATE refresh_tokens SET family = digest, last_used = CAST(EXTRACT(EPOCH FROM now()) AS BIGINT);"
    "CREATE INDEX access_tokens_family ON access_tokens(family);"
    "CREATE INDEX refresh_tokens_family ON refresh_tokens(family);",
};

// `accountsOf` reads these columns by position, so a column added or moved here must be moved
// there too.
constexpr auto accountColumns =
    "SELECT id, name, email, password_hash, second_factor, created, last_sign_in FROM accounts";

// A node that has not written its heartbeat for this long, by the database's clock, is taken for gone.
constexpr auto nodeSilence = "10";
// The database's clock in whole seconds, so that the nodes' clocks need not agree.
constexpr auto databaseNow = "extract(epoch FROM now())::bigint";

// The node holding the presence socket of host $1, while it is a member.
constexpr auto liveHolder =
    "SELECT presence.node FROM presence JOIN nodes ON nodes.id = presence.node WHERE presence.mac = $1";

// A PostgreSQL array literal of the texts, every element quoted.
std::string arrayOf(const std::vector<std::string>& texts) {
    // For the texts `a"b` and `c` the result is {"a\"b","c"}; for none it is {}, an empty array.
    // Quoting every element keeps commas, braces, empty texts and the word NULL from being read as
    // syntax.
    std::string array = "{";
    for (const auto& text : texts) {
        // A size above 1 means an element already follows the opening brace.
        if (array.size() > 1) {
            array += ',';
        }
        array += '"';
        for (auto c : text) {
            // Inside the quotes the quote and the backslash alone have a meaning, so these two are
            // escaped.
            if (c == '"' || c == '\\') {
                array += '\\';
            }
            array += c;
        }
        array += '"';
    }
    return array + "}";
}

// Any number the service wrote; a fixed lock number shared by every node for migrations.
constexpr auto migrationLock = "SELECT pg_advisory_xact_lock(7302114)";

}  // namespace

namespace {

// The connection of the worker whose thread runs the caller, on the store's threads.
thread_local PostgresConnection* workerConnection = nullptr;

}  // namespace

// At least one worker is made even when none is asked for, since `connection` takes the first one
// and `perform` divides by their number. A database that cannot be reached makes the constructor
// throw while no thread runs yet, so there is none to join.
PostgresStore::PostgresStore(const std::string& address, std::size_t connections) {
    for (std::size_t index = 0; index < std::max<std::size_t>(connections, 1); ++index) {
        workers_.push_back(std::make_unique<Worker>(address, metrics_));
    }
    // Every connection is made now, so that the count of connections changes only when one is made again.
    for (auto& worker : workers_) {
        worker->connection.run("SELECT 1");
    }
    // Runs on the constructing thread, over the first worker's connection. It has to be finished
    // before the threads start, because a connection serves one thread at a time and the queued
    // work expects the newest tables.
    migrate();
    for (auto& worker : workers_) {
        // The plain pointer stays good for the thread's whole life: the worker is held by a
        // unique_ptr in `workers_`, and the destructor joins the thread before that goes.
        worker->thread = std::thread([this, raw = worker.get()] { serve(*raw); });
    }
}

// Work already running is finished and joined; work still in a queue is dropped, since `serve`
// looks at `stopping_` before it looks at the queues.
PostgresStore::~PostgresStore() {
    {
        // Set under the mutex, so that a worker between testing its condition and falling asleep
        // cannot miss the notification.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (auto& worker : workers_) {
        worker->thread.join();
    }
}

// The same thread gets the same connection at every call, so the statements of one transaction
// reach one session. Off the store's threads it is the first worker's connection, which is sound
// while that worker's thread is not running, as during `migrate`.
PostgresConnection& PostgresStore::connection() {
    return workerConnection ? *workerConnection : workers_.front()->connection;
}

PostgresStore::Result PostgresStore::run(const char* sql, const std::vector<std::string>& parameters) {
    return connection().run(sql, parameters);
}

// Takes one piece of work at a time, from the worker's own queue or the shared one, until the
// store stops.
void PostgresStore::serve(Worker& worker) {
    workerConnection = &worker.connection;
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            // A worker wakes for its own queue or the shared one; what lies in another worker's
            // queue does not concern it.
            changed_.wait(lock, [&] { return stopping_ || !worker.own.empty() || !anyone_.empty(); });
            if (stopping_) {
                return;
            }
            // The lower number was asked first, and each queue is in ascending order, so comparing
            // the two fronts is enough. With 7 at the front of its own queue and 5 at the front of
            // the shared one, the worker takes 5, then compares again.
            bool mine = !worker.own.empty() &&
                        (anyone_.empty() || worker.own.front().number < anyone_.front().number);
            auto& from = mine ? worker.own : anyone_;
            work = std::move(from.front().work);
            from.pop_front();
        }
        // Run without the mutex, so that others can queue and take work meanwhile. An exception
        // leaving this call would end the process; the work that `perform` queues catches those of
        // the caller's function and hands them over.
        work();
    }
}

// Queues for the given worker, or for whichever is free first when `worker` is null.
void PostgresStore::post(Worker* worker, std::function<void()> work) {
    {
        // The number is given and the entry pushed under one lock, which keeps every queue sorted
        // by number, as `serve` relies on.
        std::lock_guard lock(mutex_);
        (worker ? worker->own : anyone_).push_back({asked_++, std::move(work)});
    }
    // All are woken, because workers with different queues wait on the same condition: a single
    // wake-up could reach one that may not take this work.
    changed_.notify_all();
}

// Runs `work` on the first worker while all the others stand still. Each of the others gets a part
// that reports its arrival and then holds its thread until the work is done, so nothing asked
// earlier is still running when it begins and nothing asked later starts before it ends.
void PostgresStore::postToEveryone(std::function<void()> work) {
    auto gathering = std::make_shared<Gathering>();
    // With a single worker this is 0, and the first worker waits for nobody.
    auto others = workers_.size() - 1;
    {
        // One number for all its parts, so that each worker takes the calls asked before it first.
        std::lock_guard lock(mutex_);
        // Pushing all the parts under one lock also puts two such calls in the same order in every
        // queue. In different orders, each could hold a worker that the other is waiting for.
        auto number = asked_++;
        for (std::size_t index = 1; index < workers_.size(); ++index) {
            workers_[index]->own.push_back({number, [this, gathering] {
                                                // Waiting on `changed_` gives the mutex back while
                                                // this worker is parked, so the other parts can
                                                // count themselves and new work can be queued.
                                                std::unique_lock held(mutex_);
                                                ++gathering->arrived;
                                                changed_.notify_all();
                                                // `stopping_` ends the wait too; without it the
                                                // destructor could join a thread that nobody
                                                // releases.
                                                changed_.wait(held,
                                                              [&] { return gathering->done || stopping_; });
                                            }});
        }
        workers_.front()->own.push_back(
            {number, [this, gathering, others, work = std::move(work)] {
                 {
                     std::unique_lock held(mutex_);
                     // The first worker goes on once every other one has arrived, so none of them
                     // is in the middle of a call.
                     changed_.wait(held, [&] { return gathering->arrived == others || stopping_; });
                 }
                 work();
                 {
                     std::lock_guard held(mutex_);
                     // Releases the parked workers. It is reached only if `work` returns, so the
                     // work given here must not throw; the one from `perform` turns its function's
                     // exceptions into a value.
                     gathering->done = true;
                 }
                 changed_.notify_all();
             }});
    }
    changed_.notify_all();
}

// Suspends the calling coroutine while `work` runs on a store thread, then resumes it on its own
// executor. An exception thrown by `work` comes out of the co_await. The lane decides which worker
// takes it: any, the one for a host, or the first with all the others stopped.
asio::awaitable<void> PostgresStore::perform(std::function<void()> work, Lane lane) {
    // Tracking outstanding work keeps the caller's io_context from running dry, and so returning,
    // while the only thing left to wait for is on a store thread.
    auto resumed =
        asio::prefer(co_await asio::this_coro::executor, asio::execution::outstanding_work.tracked);
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
        [&](auto handler) {
            // Shared, since the work travels in a std::function, which copies.
            auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
            // `work` can be held by reference: it is a parameter of this coroutine, whose frame
            // lives on while it is suspended, and the handler that resumes it is posted after the
            // last use.
            auto done = [&work, resumed, waiting] {
                std::exception_ptr failure;
                try {
                    work();
                } catch (...) {
                    // Carried over to the coroutine instead of being thrown here, where it would
                    // leave the worker's thread.
                    failure = std::current_exception();
                }
                // Posted, not called, so that the caller's code goes on its own executor and the
                // worker is free for its next piece of work at once.
                asio::post(resumed, [waiting, failure] { std::move (*waiting)(failure); });
            };
            if (lane.kind == Lane::Kind::everyone) {
                postToEveryone(std::move(done));
            } else {
                // One host maps to one worker, so its calls run one after the other in the order
                // asked. With 4 workers, a `lane.host` of 10 goes to worker 2 every time.
                post(lane.kind == Lane::Kind::host ? workers_[lane.host % workers_.size()].get() : nullptr,
                     std::move(done));
            }
        },
        asio::use_awaitable);
}

// Brings the schema to the newest version in one transaction. PostgreSQL rolls back table changes
// like any others, so a failure halfway leaves the old version whole.
void PostgresStore::migrate() {
    transaction([&] {
        // Taken before the version is read and held until the transaction ends: of two nodes
        // starting together, the second waits here and then finds the schema already up to date.
        run(migrationLock);
        run("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
        auto found = run("SELECT version FROM schema_version");
        // A table without a row is a new database, at version 0, for which every entry runs.
        auto current = found.rows() == 0 ? std::size_t(0) : static_cast<std::size_t>(found.number(0, 0));
        // A newer program has changed the schema in ways this one cannot know, so it refuses to
        // start on it.
        if (current > migrations.size()) {
            throw std::runtime_error("the PostgreSQL database has schema version " + std::to_string(current) +
                                     ", newer than this halvex-service knows");
        }
        // The version is the number of entries applied. With the 7 entries above, a database at
        // version 5 runs those with index 5 and 6 and is then recorded as version 7.
        for (auto index = current; index < migrations.size(); ++index) {
            // An entry holds several statements, which a prepared statement cannot, so it goes
            // through `runScript` instead of `run`.
            connection().runScript(migrations[index],
                                   "the PostgreSQL schema could not be brought up to date");
        }
        // Deleting before inserting leaves exactly one row, whatever version was there.
        run("DELETE FROM schema_version");
        run("INSERT INTO schema_version (version) VALUES ($1)", {std::to_string(migrations.size())});
        // `transaction` keeps the result of its work in a variable, so the work must return
        // something even where nobody reads it.
        return true;
    });
}

// The digest is the primary key, so adding the same one twice makes `run` throw.
void PostgresStore::addCode(const std::string& digest, const PendingCode& pending) {
    run("INSERT INTO codes (digest, account, client_id, redirect_uri, challenge, expires)"
        " VALUES ($1, $2, $3, $4, $5, $6)",
        {digest, std::to_string(pending.account), pending.clientId, pending.redirectUri, pending.challenge,
         secondsOf(pending.expires)});
}

// Deleting and reading in one statement makes a code good for one use: of two requests with the
// same code, one gets the row and the other nothing. The expiry is not tested here but handed to
// the caller in the result.
std::optional<PendingCode> PostgresStore::takeCode(const std::string& digest) {
    auto taken =
        run("DELETE FROM codes WHERE digest = $1"
            " RETURNING account, client_id, redirect_uri, challenge, expires",
            {digest});
    if (taken.rows() == 0) {
        return std::nullopt;
    }
    return PendingCode{taken.number(0, 0), taken.text(0, 1), taken.text(0, 2), taken.text(0, 3),
                       timeOf(taken.number(0, 4))};
}

// Two statements, so the callers run it inside a transaction; otherwise a failure between them
// would leave an access token without its refresh token.
void PostgresStore::insertTokens(const TokenDigests& tokens, std::int64_t account, Time expires,
                                 const std::string& family) {
    run("INSERT INTO access_tokens (digest, account, expires, family) VALUES ($1, $2, $3, $4)",
        {tokens.access, std::to_string(account), secondsOf(expires), family});
    run("INSERT INTO refresh_tokens (digest, account, family, last_used) VALUES ($1, $2, $3, $4)",
        {tokens.refresh, std::to_string(account), family, secondsOf(Clock::now())});
}

// Ends a whole sign-in, with every token that came from it by rotation. Called inside a
// transaction, so that both tables change together.
void PostgresStore::dropFamily(const std::string& family) {
    run("DELETE FROM access_tokens WHERE family = $1", {family});
    run("DELETE FROM refresh_tokens WHERE family = $1", {family});
}

// A new sign-in starts a new family, named by the digest of its first refresh token; `rotate`
// hands the name on to the later ones.
void PostgresStore::addTokens(const TokenDigests& tokens, std::int64_t account, Time expires) {
    transaction([&] {
        insertTokens(tokens, account, expires, tokens.refresh);
        return true;
    });
}

// Exchanges a refresh token for a new pair in the same family and gives its account. The result is
// empty for an unknown token, and for one that was exchanged before or left unused too long, which
// also ends its family.
std::optional<std::int64_t> PostgresStore::rotate(const std::string& used, const TokenDigests& tokens,
                                                  Time expires, Time now, Time unusedSince) {
    return transaction([&]() -> std::optional<std::int64_t> {
        // FOR UPDATE makes a second use of the same token wait for the first, and then see it as
        // rotated. A row without a family counts as one named by its own digest.
        auto found =
            run("SELECT account, COALESCE(family, digest), rotated, last_used FROM refresh_tokens WHERE "
                "digest = $1"
                " FOR UPDATE",
                {used});
        if (found.rows() == 0) {
            return std::nullopt;
        }
        auto account = found.number(0, 0);
        auto family = found.text(0, 1);
        // PostgreSQL writes a true boolean as "t". A token without a time of last use is not
        // judged by its age.
        if (found.text(0, 2) == "t" || (!found.null(0, 3) && timeOf(found.number(0, 3)) < unusedSince)) {
            // The empty result is returned, not thrown: an exception would roll the transaction
            // back and bring the dropped family to life again.
            dropFamily(family);
            return std::nullopt;
        }
        // Kept, marked, so that it is known again if it comes back.
        run("UPDATE refresh_tokens SET rotated = true, family = $1, last_used = $2 WHERE digest = $3",
            {family, secondsOf(now), used});
        // The family's earlier access tokens are left to run until they expire.
        insertTokens(tokens, account, expires, family);
        return account;
    });
}

// Gives those of the digests that no longer open anything, whether expired or deleted. The query
// starts from the given list and not from the table, since a deleted token has no row to be found
// by.
std::vector<std::string> PostgresStore::lapsedAccess(const std::vector<std::string>& digests, Time now) {
    if (digests.empty()) {
        return {};
    }
    // Digests are hexadecimal, so the array's text needs no quoting.
    std::string array = "{";
    for (const auto& digest : digests) {
        // The first digest finds just the brace, a size of 1, and gets no comma before it.
        array += (array.size() > 1 ? "," : "") + digest;
    }
    array += "}";
    // The expiry must lie after `now`: at 100, a token expiring at 100 has lapsed and one expiring
    // at 101 has not.
    auto found =
        run("SELECT d FROM unnest($1::text[]) AS d WHERE NOT EXISTS"
            " (SELECT 1 FROM access_tokens WHERE digest = d AND expires > $2)",
            {array, secondsOf(now)});
    std::vector<std::string> lapsed;
    for (int row = 0; row < found.rows(); ++row) {
        lapsed.push_back(found.text(row, 0));
    }
    return lapsed;
}

// Finds a token even after it expired or its account went, and reports both in the record for the
// caller to judge. The outer join keeps the row when there is no account, and the third column
// then reads false.
std::optional<AccessRecord> PostgresStore::access(const std::string& digest) {
    auto found =
        run("SELECT access_tokens.account, expires, accounts.id IS NOT NULL FROM access_tokens"
            " LEFT JOIN accounts ON accounts.id = access_tokens.account WHERE digest = $1",
            {digest});
    if (found.rows() == 0) {
        return std::nullopt;
    }
    return AccessRecord{found.number(0, 0), timeOf(found.number(0, 1)), found.text(0, 2) == "t"};
}

namespace {

// Reads rows in the column order of `accountColumns`. Columns 4 and 6, the second factor and the
// last sign-in, may be NULL and stay empty then.
std::vector<Account> accountsOf(const auto& found) {
    std::vector<Account> all;
    for (int row = 0; row < found.rows(); ++row) {
        Account account{found.number(row, 0), found.text(row, 1), found.text(row, 2),
                        found.text(row, 3),   std::nullopt,       timeOf(found.number(row, 5)),
                        std::nullopt};
        if (!found.null(row, 4)) {
            account.secondFactor = found.text(row, 4);
        }
        // Tested before it is read: libpq gives an empty text for a NULL, on which `number` would
        // throw.
        if (!found.null(row, 6)) {
            account.lastSignIn = timeOf(found.number(row, 6));
        }
        all.push_back(std::move(account));
    }
    return all;
}

// For look-ups by a unique column, which find one row at most.
std::optional<Account> first(std::vector<Account> accounts) {
    if (accounts.empty()) {
        return std::nullopt;
    }
    return std::move(accounts.front());
}

}  // namespace

// Fills in `account.id` with the number the database gave. False when the e-mail is taken: the
// conflict inserts nothing and so returns no row, and `account` is left as it was.
bool PostgresStore::addAccount(Account& account) {
    // A NULL parameter travels as a null pointer, which `run` does not send: two statements instead.
    auto added =
        run("INSERT INTO accounts (name, email, password_hash, created) VALUES ($1, $2, $3, $4)"
            " ON CONFLICT (email) DO NOTHING RETURNING id",
            {account.name, account.email, account.passwordHash, secondsOf(account.created)});
    if (added.rows() == 0) {
        return false;
    }
    account.id = added.number(0, 0);
    if (account.secondFactor) {
        setSecondFactor(account.id, account.secondFactor);
    }
    return true;
}

std::optional<Account> PostgresStore::account(std::int64_t id) {
    // The joined text lives until the end of this expression, long enough for `run`. Prepared
    // statements are looked up by their text and not by its address, so building it anew at each
    // call still finds the one prepared before.
    return first(
        accountsOf(run((std::string(accountColumns) + " WHERE id = $1").c_str(), {std::to_string(id)})));
}

std::optional<Account> PostgresStore::accountByEmail(const std::string& email) {
    return first(accountsOf(run((std::string(accountColumns) + " WHERE email = $1").c_str(), {email})));
}

std::vector<Account> PostgresStore::accounts() {
    return accountsOf(run((std::string(accountColumns) + " ORDER BY id").c_str()));
}

// A new password ends every sign-in of the account. The transaction makes the two inseparable, so
// no old token outlasts the change.
bool PostgresStore::setPassword(std::int64_t account, const std::string& hash) {
    auto id = std::to_string(account);
    return transaction([&] {
        if (run("UPDATE accounts SET password_hash = $1 WHERE id = $2", {hash, id}).changed() == 0) {
            // An unknown account: the transaction commits with nothing changed.
            return false;
        }
        run("DELETE FROM access_tokens WHERE account = $1", {id});
        run("DELETE FROM refresh_tokens WHERE account = $1", {id});
        return true;
    });
}

// Sets the secret, or removes it when none is given; false for an unknown account. The last code
// step goes back to 0 either way, as it belonged to the secret before.
bool PostgresStore::setSecondFactor(std::int64_t account, const std::optional<std::string>& secret) {
    auto id = std::to_string(account);
    if (!secret) {
        return run("UPDATE accounts SET second_factor = NULL, code_step = 0 WHERE id = $1", {id}).changed() >
               0;
    }
    return run("UPDATE accounts SET second_factor = $1, code_step = 0 WHERE id = $2", {*secret, id})
               .changed() > 0;
}

// The tables have no foreign keys, so each one that names the account is cleared here, and a new
// table with an account column has to join the list. The result tells whether the account itself
// was there.
bool PostgresStore::removeAccount(std::int64_t account) {
    auto id = std::to_string(account);
    return transaction([&] {
        for (const auto* sql :
             {"DELETE FROM codes WHERE account = $1", "DELETE FROM access_tokens WHERE account = $1",
              "DELETE FROM refresh_tokens WHERE account = $1", "DELETE FROM macs WHERE account = $1",
              "DELETE FROM sessions WHERE account = $1"}) {
            run(sql, {id});
        }
        return run("DELETE FROM accounts WHERE id = $1", {id}).changed() > 0;
    });
}

void PostgresStore::signedIn(std::int64_t account, Time time) {
    run("UPDATE accounts SET last_sign_in = $1 WHERE id = $2", {secondsOf(time), std::to_string(account)});
}

// Accepts each step once and in rising order. With 100 stored, step 100 changes no row and is
// refused, while 101 is stored and accepted. The test and the update are one statement, so of two
// nodes given the same code at once, one alone succeeds.
bool PostgresStore::useCodeStep(std::int64_t account, std::int64_t step) {
    auto taken = std::to_string(step);
    return run("UPDATE accounts SET code_step = $1 WHERE id = $2 AND code_step < $1",
               {taken, std::to_string(account)})
               .changed() > 0;
}

// Takes the digest of either kind of token. A refresh token ends its whole family, an access token
// just itself, and an unknown digest changes nothing.
void PostgresStore::revoke(const std::string& digest) {
    transaction([&] {
        auto refresh = run("SELECT COALESCE(family, digest) FROM refresh_tokens WHERE digest = $1", {digest});
        if (refresh.rows() > 0) {
            dropFamily(refresh.text(0, 0));
            // For a row whose family is NULL: `dropFamily` compares the column with the digest,
            // which a NULL does not match.
            run("DELETE FROM refresh_tokens WHERE digest = $1", {digest});
        }
        run("DELETE FROM access_tokens WHERE digest = $1", {digest});
        return true;
    });
}

namespace {

// `macOf` reads these columns by position.
constexpr auto macColumns = "SELECT id, account, name, fingerprint, last_seen FROM macs";

}  // namespace

Mac PostgresStore::macOf(const Result& found, int row) {
    Mac mac{found.text(row, 0), found.number(row, 1), found.text(row, 2), found.text(row, 3), std::nullopt};
    if (!found.null(row, 4)) {
        mac.lastSeen = timeOf(found.number(row, 4));
    }
    return mac;
}

std::optional<Mac> PostgresStore::mac(const std::string& id) {
    auto found = run((std::string(macColumns) + " WHERE id = $1").c_str(), {id});
    if (found.rows() == 0) {
        return std::nullopt;
    }
    return macOf(found, 0);
}

std::vector<Mac> PostgresStore::macsOf(std::int64_t account) {
    auto found =
        run((std::string(macColumns) + " WHERE account = $1 ORDER BY id").c_str(), {std::to_string(account)});
    std::vector<Mac> owned;
    for (int row = 0; row < found.rows(); ++row) {
        owned.push_back(macOf(found, row));
    }
    return owned;
}

// Tries a plain update first and opens a transaction when that matches nothing: the identifier is
// new, or its account or fingerprint differs. The transaction finds out which and, for a new
// computer, holds the account to its allowance.
Registration PostgresStore::registerMac(const Mac& mac, std::size_t allowance, Time now) {
    auto account = std::to_string(mac.account);
    // A known computer coming back, as nearly always: one statement.
    if (run("UPDATE macs SET name = $1, last_seen = $2 WHERE id = $3 AND account = $4 AND fingerprint = $5",
            {mac.name, secondsOf(now), mac.id, account, mac.fingerprint})
            .changed() > 0) {
        return Registration::registered;
    }
    return transaction([&] {
        // Two new computers of one account, on two nodes, are counted one after the other.
        run("SELECT pg_advisory_xact_lock(hashtextextended('macs of ' || $1, 0))", {account});
        // Read after the account's lock is taken, so a registration of the same account that came
        // just before is already visible.
        auto held = run("SELECT account, fingerprint FROM macs WHERE id = $1 FOR UPDATE", {mac.id});
        if (held.rows() > 0) {
            // The owner is compared before the fingerprint, so a computer of another account is
            // reported as owned elsewhere even if both differ.
            if (held.number(0, 0) != mac.account) {
                return Registration::ownedElsewhere;
            }
            if (held.text(0, 1) != mac.fingerprint) {
                return Registration::fingerprintChanged;
            }
            // Reached when the same computer was registered by another request between the first
            // update and the lock.
            run("UPDATE macs SET name = $1, last_seen = $2 WHERE id = $3",
                {mac.name, secondsOf(now), mac.id});
            return Registration::registered;
        }
        auto count = run("SELECT COUNT(*) FROM macs WHERE account = $1", {account});
        // An allowance of 3 lets a third computer in, with 2 counted, and refuses a fourth, with 3
        // counted.
        if (static_cast<std::size_t>(count.number(0, 0)) >= allowance) {
            return Registration::tooManyComputers;
        }
        // Another account may have taken the identifier meanwhile: then nothing is inserted.
        auto inserted =
            run("INSERT INTO macs (id, account, name, fingerprint, last_seen) VALUES ($1, $2, $3, $4, $5)"
                " ON CONFLICT (id) DO NOTHING",
                {mac.id, account, mac.name, mac.fingerprint, secondsOf(now)});
        // A conflict here means another account, since this account's own registrations wait for
        // the lock above.
        return inserted.changed() > 0 ? Registration::registered : Registration::ownedElsewhere;
    });
}

void PostgresStore::seen(const std::string& id, Time now) {
    run("UPDATE macs SET last_seen = $1 WHERE id = $2", {secondsOf(now), id});
}

// The account is part of the condition, so a computer of somebody else stays and gives false, just
// as an unknown one does.
bool PostgresStore::removeMac(const std::string& id, std::int64_t account) {
    return run("DELETE FROM macs WHERE id = $1 AND account = $2", {id, std::to_string(account)}).changed() >
           0;
}

// A row without a `last_seen` matches no comparison and is kept.
std::size_t PostgresStore::forgetUnseenMacs(Time since) {
    return run("DELETE FROM macs WHERE last_seen < $1", {secondsOf(since)}).changed();
}

// Removes sign-ins left unused since `unusedSince`, then codes and access tokens that expired by
// `now`. The counts cover the last two; access tokens that go with their family are not in them.
ServiceStore::Swept PostgresStore::sweep(Time now, Time unusedSince) {
    Swept swept;
    auto unused = secondsOf(unusedSince);
    // A family is judged by its refresh token not yet exchanged, the one that could still be used.
    // The access tokens go first, because the next statement deletes the rows this query finds the
    // family by.
    run("DELETE FROM access_tokens WHERE family IN"
        " (SELECT family FROM refresh_tokens WHERE NOT rotated AND last_used < $1)",
        {unused});
    // Takes the family's rotated tokens along with the unused one.
    run("DELETE FROM refresh_tokens WHERE family IN"
        " (SELECT family FROM refresh_tokens WHERE NOT rotated AND last_used < $1)",
        {unused});
    // Families still in use shed their old rotated tokens here. One that comes back later is then
    // simply unknown to `rotate`.
    run("DELETE FROM refresh_tokens WHERE rotated AND last_used < $1", {unused});
    swept.codes = run("DELETE FROM codes WHERE expires <= $1", {secondsOf(now)}).changed();
    swept.accessTokens = run("DELETE FROM access_tokens WHERE expires <= $1", {secondsOf(now)}).changed();
    return swept;
}

// Writes the node's sign of life and clears what has lapsed. The result is false when the node had
// no row, either because it is new or because another node took it for gone.
bool PostgresStore::heartbeat(const std::string& node, bool judge) {
    auto now = std::string(databaseNow);
    // The system column xmax is 0 in a row just inserted and not 0 in one that the conflict
    // updated, which tells the two apart without a second query.
    auto known = run(("INSERT INTO nodes (id, seen) VALUES ($1, " + now +
                      ") ON CONFLICT (id) DO UPDATE SET seen = excluded.seen RETURNING xmax::text <> '0'")
                         .c_str(),
                     {node})
                     .text(0, 0) == "t";
    // The node's own row was written just above, so it does not judge itself gone. With the clock
    // at 100 and a silence of 10, a node last seen at 89 is removed and one seen at 90 stays.
    if (judge) {
        // One statement, so a node's rows never outlive it; each goes by its index.
        run(("WITH gone AS (DELETE FROM nodes WHERE seen < " + now + " - " + nodeSilence +
             " RETURNING id), presence_gone AS (DELETE FROM presence WHERE node IN (SELECT id FROM gone)),"
             " invitations_gone AS (DELETE FROM invitations WHERE node IN (SELECT id FROM gone))"
             " DELETE FROM signals WHERE node IN (SELECT id FROM gone)")
                .c_str());
    }
    run(("DELETE FROM invitations WHERE expires <= " + now).c_str());
    // Sessions are not tied to a node, so they go by their expiry alone and outlive the node that
    // made them.
    run(("DELETE FROM sessions WHERE expires <= " + now).c_str());
    run(("DELETE FROM signals WHERE expires <= " + now).c_str());
    return known;
}

// Writes again what this node holds in memory, for when its rows may have been removed. Returns
// the hosts among `macs` that another node holds by now.
std::vector<std::string> PostgresStore::reassert(const std::string& node,
                                                 const std::vector<std::string>& macs,
                                                 const std::vector<HeldInvitation>& invitations) {
    return transaction([&] {
        // The node's own row comes first, so that it counts as a member when the presence rows are
        // committed.
        run(("INSERT INTO nodes (id, seen) VALUES ($1, " + std::string(databaseNow) +
             ") ON CONFLICT (id) DO UPDATE SET seen = excluded.seen")
                .c_str(),
            {node});
        // Say the node holds hosts A and B, with A's row naming a node that is gone and B's a node
        // still listed. A is taken over, while B stays where it is and is returned. With no hosts
        // at all the list is {}, and every presence row of this node goes.
        auto held = arrayOf(macs);
        // Rows of sockets that closed while the database could not hear of it.
        run("DELETE FROM presence WHERE node = $1 AND mac <> ALL($2::text[])", {node, held});
        // A host that came back through a live node meanwhile stays with it.
        run("INSERT INTO presence (mac, node) SELECT held, $1 FROM unnest($2::text[]) AS held"
            " ON CONFLICT (mac) DO UPDATE SET node = excluded.node"
            " WHERE NOT EXISTS (SELECT 1 FROM nodes WHERE nodes.id = presence.node)",
            {node, held});
        // Read after the insertion, so what still names another node is what could not be taken
        // over.
        auto elsewhere =
            run("SELECT mac FROM presence WHERE mac = ANY($2::text[]) AND node <> $1", {node, held});
        // Three lists of equal length, one entry in each per invitation; unnest puts them side by
        // side again as rows.
        std::vector<std::string> codes, owners, expiries;
        for (const auto& invitation : invitations) {
            codes.push_back(invitation.code);
            owners.push_back(invitation.mac);
            expiries.push_back(secondsOf(invitation.expires));
        }
        // A comparison with ALL of an empty list is true, so a node without invitations loses all
        // its rows here.
        run("DELETE FROM invitations WHERE node = $1 AND code <> ALL($2::text[])", {node, arrayOf(codes)});
        run("INSERT INTO invitations (code, mac, node, expires)"
            " SELECT code, mac, $1, expires::bigint FROM unnest($2::text[], $3::text[], $4::text[])"
            " AS held(code, mac, expires) ON CONFLICT (code) DO NOTHING",
            {node, arrayOf(codes), arrayOf(owners), arrayOf(expiries)});
        std::vector<std::string> moved;
        for (int row = 0; row < elsewhere.rows(); ++row) {
            moved.push_back(elsewhere.text(row, 0));
        }
        return moved;
    });
}

// A node that goes by itself takes its rows with it at once, instead of leaving them for another
// node's heartbeat to find. In one transaction, other nodes see either all of it or none.
void PostgresStore::leave(const std::string& node) {
    transaction([&] {
        run("DELETE FROM presence WHERE node = $1", {node});
        run("DELETE FROM invitations WHERE node = $1", {node});
        run("DELETE FROM signals WHERE node = $1", {node});
        run("DELETE FROM nodes WHERE id = $1", {node});
        return true;
    });
}

// The hint is a signal with an empty text. Hints to this node about the same host are deleted on
// the way, since it now holds the host again.
void PostgresStore::holdPresence(const std::string& mac, const std::string& node, Time expires) {
    // One statement, so one round trip for each host arriving: the previous holder, read under its row's
    // lock before the row names this node, is sent the hint at the commit.
    static const auto hold =
        std::string(
            "WITH previous AS (SELECT node FROM presence WHERE mac = $1 FOR UPDATE),"
            " held AS (INSERT INTO presence (mac, node) VALUES ($1, $2)"
            " ON CONFLICT (mac) DO UPDATE SET node = excluded.node),"
            " dropped AS (DELETE FROM signals WHERE node = $2 AND mac = $1 AND text = ''),"
            " hinted AS (INSERT INTO signals (node, mac, text, expires)"
            " SELECT node, $1, '', $3 FROM previous WHERE node <> $2 RETURNING node)"
            " SELECT pg_notify('") +
        channelPrefix + "' || node, '') FROM hinted";
    // If node X held the host and Y takes it, the row names Y, X gets the hint and X's channel is
    // notified. Without a previous holder, or when Y held it already, there is no hint and no
    // notification.
    run(hold.c_str(), {mac, node, secondsOf(expires)});
}

// The node is part of the condition, so a late release from an earlier holder leaves the new
// holder's row alone.
void PostgresStore::releasePresence(const std::string& mac, const std::string& node) {
    run("DELETE FROM presence WHERE mac = $1 AND node = $2", {mac, node});
}

// A presence row whose node is no longer listed counts as no presence.
std::optional<std::string> PostgresStore::presenceNode(const std::string& mac) {
    auto found = run(liveHolder, {mac});
    return found.rows() == 0 ? std::nullopt : std::optional(found.text(0, 0));
}

void PostgresStore::addSession(const SessionRecord& session) {
    // No invitation is kept as NULL: codes are never empty.
    run("INSERT INTO sessions (id, mac, account, kind, invite, expires)"
        " VALUES ($1, $2, $3, $4, NULLIF($5, ''), $6)",
        {session.id, session.mac, std::to_string(session.account), session.kind, session.invite.value_or(""),
         secondsOf(session.expires)});
}

// The row is deleted as it is read, so a session is taken once. One that has expired is deleted as
// well but not given, and an expiry equal to `now` counts as expired.
std::optional<SessionRecord> PostgresStore::takeSession(const std::string& id, Time now) {
    auto taken =
        run("DELETE FROM sessions WHERE id = $1 RETURNING mac, account, kind, invite, expires", {id});
    if (taken.rows() == 0 || timeOf(taken.number(0, 4)) <= now) {
        return std::nullopt;
    }
    SessionRecord session{id,           taken.text(0, 0),          taken.number(0, 1), taken.text(0, 2),
                          std::nullopt, timeOf(taken.number(0, 4))};
    if (!taken.null(0, 3)) {
        session.invite = taken.text(0, 3);
    }
    return session;
}

// Gives the host this code in place of any it had; false when the code belongs to another host.
bool PostgresStore::claimInvitation(const std::string& code, const std::string& mac, const std::string& node,
                                    Time expires) {
    return transaction([&] {
        // The expiry is not looked at: a lapsed code of another host stays taken until a heartbeat
        // deletes it.
        auto held = run("SELECT mac FROM invitations WHERE code = $1 FOR UPDATE", {code});
        if (held.rows() > 0 && held.text(0, 0) != mac) {
            return false;
        }
        // This removes the host's own row for the same code too, so that claiming it again renews
        // its node and expiry instead of running into the conflict below.
        run("DELETE FROM invitations WHERE mac = $1", {mac});
        // Another node may have registered the same code between the two statements: that one stands.
        return run("INSERT INTO invitations (code, mac, node, expires) VALUES ($1, $2, $3, $4)"
                   " ON CONFLICT (code) DO NOTHING",
                   {code, mac, node, secondsOf(expires)})
                   .changed() > 0;
    });
}

// An empty `node` drops the host's invitations on every node.
void PostgresStore::dropInvitations(const std::string& mac, const std::string& node) {
    run("DELETE FROM invitations WHERE mac = $1 AND ($2 = '' OR node = $2)", {mac, node});
}

void PostgresStore::dropInvitation(const std::string& code, const std::string& mac) {
    run("DELETE FROM invitations WHERE code = $1 AND mac = $2", {code, mac});
}

// Lapsed rows stay in the table until the next heartbeat, so the expiry is tested here as well.
std::optional<std::string> PostgresStore::invitationMac(const std::string& code, Time now) {
    auto found = run("SELECT mac FROM invitations WHERE code = $1 AND expires > $2", {code, secondsOf(now)});
    return found.rows() == 0 ? std::nullopt : std::optional(found.text(0, 0));
}

// Stores the signal for the node that holds the host and wakes it; false, with nothing stored,
// when no listed node does. An empty `origin` and an `ack` of 0 are kept as NULL, for a signal
// that asks for no acknowledgement.
bool PostgresStore::keepSignal(const std::string& mac, const std::string& text, Time expires,
                               const std::string& origin, std::uint64_t ack) {
    // One statement, so one round trip; the NOTIFY goes out at its commit, so the node woken finds the row.
    static const auto keep = std::string("WITH holder AS (") + liveHolder +
                             "), kept AS (INSERT INTO signals (node, mac, text, expires, origin, ack)"
                             " SELECT node, $1, $2, $3, NULLIF($4, ''), NULLIF($5, '0')::bigint FROM holder"
                             " RETURNING node) SELECT pg_notify('" +
                             std::string(channelPrefix) + "' || node, '') FROM kept";
    // Each stored signal gives one row of the outer SELECT, so a row means it was kept.
    return run(keep.c_str(), {mac, text, secondsOf(expires), origin, std::to_string(ack)}).rows() > 0;
}

// True means the signal had not been taken and now will not be: `takeSignals` deletes the rows it
// reads, so one of the two gets each signal. False means it is no longer there.
bool PostgresStore::withdrawSignal(const std::string& origin, std::uint64_t ack) {
    return run("DELETE FROM signals WHERE origin = $1 AND ack = $2", {origin, std::to_string(ack)})
               .changed() > 0;
}

// Empties the node's queue and returns the signals in the order they were stored. Expired ones are
// deleted with the rest but left out.
std::vector<PostgresStore::Signal> PostgresStore::takeSignals(const std::string& node, Time now) {
    auto taken =
        run("DELETE FROM signals WHERE node = $1 RETURNING id, mac, text, expires, coalesce(origin, ''),"
            " coalesce(ack, 0)",
            {node});
    // The row's number travels beside each signal just for the sorting below.
    std::vector<std::pair<std::int64_t, Signal>> kept;
    for (int row = 0; row < taken.rows(); ++row) {
        if (timeOf(taken.number(row, 3)) > now) {
            kept.emplace_back(taken.number(row, 0),
                              Signal{taken.text(row, 1), taken.text(row, 2), taken.text(row, 4),
                                     static_cast<std::uint64_t>(taken.number(row, 5))});
        }
    }
    // DELETE promises no order for the rows it returns; the serial number restores it.
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Signal> signals;
    for (auto& [id, signal] : kept) {
        signals.push_back(std::move(signal));
    }
    return signals;
}

// Tells each waiting node whether its signal was delivered, in one statement for all of them.
// `delivered` goes by the same index as `signals` and must be at least as long.
void PostgresStore::acknowledge(const std::vector<Signal>& signals, const std::vector<bool>& delivered) {
    std::vector<std::string> channels, payloads;
    for (std::size_t index = 0; index < signals.size(); ++index) {
        // No origin means nobody is waiting for an answer.
        if (!signals[index].origin.empty()) {
            channels.push_back(channelOf(signals[index].origin));
            // The payload is the origin's own number and the outcome: "42 1" for a signal 42 that
            // was delivered, "42 0" for one that was not.
            payloads.push_back(std::to_string(signals[index].ack) + (delivered[index] ? " 1" : " 0"));
        }
    }
    if (!channels.empty()) {
        run("SELECT pg_notify(channel, payload) FROM unnest($1::text[], $2::text[]) AS sent(channel, "
            "payload)",
            {arrayOf(channels), arrayOf(payloads)});
    }
}

// `holdPresence` and `keepSignal` build the same name in their SQL, prefix first and node after; a
// change here has to be made there too, or a node would listen on a channel that nobody notifies.
std::string PostgresStore::channelOf(const std::string& node) {
    return channelPrefix + node;
}

}  // namespace halvex::service
