// halvex-service's store: schema versions checked at start and codes and tokens kept as digests, on SQLite
// and, in the PostgreSQL run, on PostgreSQL; a JSON state file of earlier versions imported once into SQLite,
// unusable files refused with a message, and a SQLite file deleted, replaced or on a full disk while open.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "RawConnection.h"
#include "ServiceProcess.h"
#include "StoredState.h"
#include "TokenDigest.h"
#include "app/account/HalvexService.h"
#include "support/TestHttpServer.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using test::ServiceProcess;

// Holds a database place for each test but starts no service, since the tests differ in how often
// and on what they start one. ServiceProcess swaps in the shared database of a PostgreSQL run by
// itself; programs started by `exitOf` or `runServiceCommand` get their arguments untouched, so
// tests that run on both pass them `stored.database()`.
class ServiceStoreTest : public ::testing::Test {
  protected:
    void TearDown() override { std::filesystem::remove_all(folder); }

    // A file that does not exist reads as empty, so a log not yet written counts no lines.
    std::string read(const std::filesystem::path& file) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // For starts that are expected to fail. A service that keeps running for 10 seconds has no
    // exit status and gives -1, which differs from the 2 the tests expect.
    int exitOf(const std::vector<std::string>& options) {
        std::vector<std::string> argv{HALVEX_SERVICE_PROGRAM, "--port", "0"};
        argv.insert(argv.end(), options.begin(), options.end());
        test::ChildProcess program(argv);
        return program.wait(10s).value_or(-1);
    }

    // Must stay ahead of `database` and `stored`, which are built from it in the order of
    // declaration.
    std::filesystem::path folder = [] {
        auto made = std::filesystem::temp_directory_path() / ("halvex-store-" + std::to_string(::getpid()));
        std::filesystem::create_directories(made);
        return made;
    }();
    std::filesystem::path database = folder / "service.db";
    test::StoredState stored{database};
    boost::asio::io_context io;
};

// What only a SQLite file shows.
class SqliteFileTest : public ServiceStoreTest {
  protected:
    // A service on `database` whose log goes to `log`.
    std::unique_ptr<ServiceProcess> start() {
        // The shell sends the service's error output to the log and replaces itself with the
        // service, so the process id stays the same. The last "sh" fills $0; the program and its
        // options become "$@". Appending keeps the lines of an earlier start when a test restarts
        // the service.
        return std::make_unique<ServiceProcess>(
            std::vector<std::string>{"--auto-approve", "--database", database.string()},
            std::vector<std::string>{"sh", "-c", "exec \"$@\" 2>>\"" + log.string() + "\"", "sh"});
    }
    // The status of a renewal with `refresh`; `answer` receives the whole answer.
    unsigned renew(const ServiceProcess& service, const std::string& refresh, std::string* answer = nullptr) {
        // The client id and the resource are built from the address of the service asked, so the
        // same refresh token can be renewed at a restarted service on another port.
        auto body = R"({"grant_type":"refresh_token","refresh_token":")" + refresh + R"(","client_id":")" +
                    service.url() + R"(/halvex-remote/oauth/client.json","resource":")" + service.url() +
                    R"(/mcp/halvexos"})";
        return test::rawRequest(service.port(), "POST", "/oauth/token", body, "127.0.0.1", answer);
    }
    // Counts occurrences of the text, not lines: a phrase that stands twice in one line counts
    // twice.
    std::size_t logged(std::string_view line) {
        auto text = read(log);
        std::size_t count = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
            ++count;
        }
        return count;
    }

    std::filesystem::path log = folder / "service.log";
};

// A state file of earlier versions holding "access-token" and "refresh-token" of account 7, and one host.
std::string earlierState() {
    // The state holds only digests, so the tests can present the plain "access-token" and
    // "refresh-token" and be recognised by them.
    return R"({"access":[{"digest":")" + test::tokenDigest("access-token") +
           R"(","account":7,"expires":4102444800}],"refresh":[{"digest":")" +
           test::tokenDigest("refresh-token") +
           R"(","account":7}],"macs":[{"id":"6f1c2d3e-4a5b-4c6d-8e7f-901234567890","account":7,"name":"Mesa",)"
           R"("fingerprint":")" +
           std::string(64, 'a') + R"("}]})";
}

TEST_F(SqliteFileTest, AJsonStateFileOfEarlierVersionsIsImportedOnce) {
    auto state = earlierState();
    std::ofstream(database) << state;
    // The first start finds JSON and imports it; the second finds the SQLite file the first one
    // left. The service ends with each pass, so the two never have the file open together.
    for (int start = 0; start < 2; ++start) {
        ServiceProcess service({"--database", database.string(), "--user", "7:Ana:a@x"});
        HalvexService client(io.get_executor(), service.url());
        EXPECT_EQ(test::runUntilDone(io, client.account("access-token")).id, 7) << "start " << start;
        // Renewed only at the second start, which shows that the refresh token came through the
        // import and was read back from the database. The renewed access token must still belong
        // to account 7.
        if (start == 1) {
            auto renewed = test::runUntilDone(
                io, client.grant({{"grant_type", "refresh_token"}, {"refresh_token", "refresh-token"}}));
            EXPECT_EQ(test::runUntilDone(io, client.account(renewed.access)).id, 7);
        }
    }
    // The header of a SQLite file is 15 characters and a zero byte. The explicit length of 16
    // keeps that zero, which a plain string literal would lose.
    EXPECT_TRUE(read(database).starts_with(std::string("SQLite format 3\0", 16)));
    EXPECT_EQ(read(folder / "service.db.json"), state) << "the earlier file is kept beside the database";
}

TEST_F(SqliteFileTest, UnusableFilesAreRefusedWithAMessage) {
    // Well-formed JSON whose digest is a number instead of a string: the import fails on the
    // content, not on the syntax.
    std::ofstream(database) << R"({"access":[{"digest":7}]})";
    EXPECT_EQ(exitOf({"--database", database.string()}), 2);
    EXPECT_EQ(read(database), R"({"access":[{"digest":7}]})")
        << "a file that cannot be imported is left alone";

    // Text that is neither format must be refused as well, not taken for an empty database.
    std::ofstream(folder / "garbage.db") << "neither JSON nor SQLite";
    EXPECT_EQ(exitOf({"--database", (folder / "garbage.db").string()}), 2);
}

TEST_F(SqliteFileTest, ADatabaseDeletedOrReplacedWhileOpenIsRefusedUntilARestart) {
    auto kept = folder / "kept.db";
    // Kept outside the block, as the token from the first service is tried again after the
    // restart.
    std::string refresh;
    {
        auto service = start();
        auto port = service->port();
        refresh = test::signedIn(io, *service).refresh;
        // Copied after the sign-in, so the copy holds the refresh token that the last line of the
        // test renews.
        std::filesystem::copy_file(database, kept);
        ASSERT_EQ(test::rawRequest(port, "GET", "/healthz"), 200u);

        // On Linux a deleted file stays usable to a process that has it open. Writes could go on
        // succeeding and be lost at exit, so the service has to notice that its path no longer
        // leads to the file it holds.
        std::filesystem::remove(database);
        std::string answer;
        EXPECT_EQ(test::rawRequest(port, "GET", "/healthz", "", "127.0.0.1", &answer), 503u);
        EXPECT_EQ(test::answerField(answer, "reason"), "database_replaced");
        EXPECT_EQ(renew(*service, refresh, &answer), 503u) << "nothing is written into the deleted file";
        EXPECT_NE(answer.find("Retry-After: "), std::string::npos) << answer;
        EXPECT_EQ(test::rawRequest(port, "GET", "/oauth/authorize?client_id=x"), 503u);
        // Three requests have been refused by now, a health check, a renewal and an authorization,
        // with one line for them all.
        EXPECT_EQ(logged("was deleted while open"), 1u) << "one line, not one per request: " << read(log);

        // Restored by the operator: still not the file the service holds.
        std::filesystem::copy_file(kept, database);
        // The content is back under the same name, but it is another file, and the service still
        // holds the deleted one. Only opening the path again at a start helps.
        EXPECT_EQ(test::rawRequest(port, "GET", "/healthz", "", "127.0.0.1", &answer), 503u);
        EXPECT_EQ(test::answerField(answer, "reason"), "database_replaced");
        EXPECT_EQ(renew(*service, refresh), 503u);
        // Counted over the whole log, so the deletion and the replacement together give this
        // advice once.
        EXPECT_EQ(logged("restart the service"), 1u) << read(log);
    }
    auto restarted = start();
    EXPECT_EQ(test::rawRequest(restarted->port(), "GET", "/healthz"), 200u);
    // The two refused renewals did not use the token up: the copy was made before them and still
    // accepts it.
    EXPECT_EQ(renew(*restarted, refresh), 200u) << "the restored file holds the sign-in";
}

TEST_F(SqliteFileTest, AFullDiskIsReportedByHealthAndFailedWritesAnswer503) {
    auto disk = folder / "disk";
    std::filesystem::create_directories(disk);
    // Mounting needs privileges that an ordinary test run lacks, so the test is skipped there. The
    // small size lets the disk be filled quickly without touching the real one.
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4m") != 0) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
    }
    // Declared before `service`, so it is destroyed after it: the service stops first, then the
    // disk is unmounted, and TearDown finds a plain folder. MNT_DETACH lets the unmount succeed
    // even if something still has a file open there.
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    // `start` reads this member, so the service opens its file on the small disk. `stored` was
    // built from the earlier path and does not follow, so this test asks only the service.
    database = disk / "service.db";
    auto service = start();
    auto refresh = test::signedIn(io, *service).refresh;
    ASSERT_EQ(test::rawRequest(service->port(), "GET", "/healthz"), 200u);

    auto filler = disk / "filler";
    {
        std::ofstream out(filler, std::ios::binary);
        std::string block(64 * 1024, 'x');
        // Each block is flushed so that the full disk shows up in the stream state and ends the
        // loop. With 4 MiB and blocks of 64 KiB that takes at most 64 rounds.
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
        }
    }
    std::string answer;
    // Asked before the renewal, so health must report the full disk without a client's request
    // having failed first.
    EXPECT_EQ(test::rawRequest(service->port(), "GET", "/healthz", "", "127.0.0.1", &answer), 503u);
    EXPECT_EQ(test::answerField(answer, "reason"), "disk_full");
    EXPECT_EQ(renew(*service, refresh, &answer), 503u) << answer;
    EXPECT_NE(answer.find("Retry-After: "), std::string::npos) << answer;
    EXPECT_GE(logged("is full"), 1u) << read(log);

    std::filesystem::remove(filler);
    // The same service recovers once there is room; unlike a replaced file, a full disk needs no
    // restart.
    EXPECT_EQ(test::rawRequest(service->port(), "GET", "/healthz"), 200u);
    EXPECT_EQ(renew(*service, refresh, &answer), 200u) << "the failed renewal kept the token: " << answer;
}

TEST_F(ServiceStoreTest, ANewerSchemaIsRefusedWithAMessage) {
    { ServiceProcess service({"--database", database.string()}); }
    // Far above the versions the service writes, 4 on SQLite and 7 on PostgreSQL. The service that
    // created the schema has ended by now.
    stored.setSchemaVersion(99);
    // The program is started directly, without ServiceProcess putting the shared database in, so
    // it must be given the address from `stored`.
    EXPECT_EQ(exitOf({"--database", stored.database()}), 2);
    EXPECT_EQ(stored.schemaVersion(), 99) << "the newer schema is left alone";
}

TEST_F(ServiceStoreTest, TheSchemaIsVersionedAndKeepsCodesAndTokensAsDigestsOnly) {
    // Outlives the block, whose end stops the service before the database is examined.
    std::string access;
    {
        ServiceProcess service({"--auto-approve", "--database", database.string()});
        HalvexService client(io.get_executor(), service.url());
        const std::string verifier(50, 'v');
        auto callback = test::devBrowserCallback(client.authorizationURL("s", verifier));
        auto code = callback.substr(callback.find("code=") + 5);
        access = test::runUntilDone(io, client.redeem(code.substr(0, code.find('&')), verifier)).access;
    }
    // SQLite and PostgreSQL number their schemas separately. A new schema step changes the figure
    // here and in the test that brings an old database up to date.
    EXPECT_EQ(stored.schemaVersion(), stored.postgres() ? 7 : 4);
    EXPECT_EQ(stored.number("SELECT count(*) FROM access_tokens"), 1);
    EXPECT_EQ(stored.number("SELECT count(*) FROM codes"), 0) << "a redeemed code is gone";
    auto text = stored.text();
    // Finding the digest shows that the dumped text does include the tokens; without that, the
    // absence of the plain token below would prove nothing.
    EXPECT_NE(text.find(test::tokenDigest(access)), std::string::npos);
    EXPECT_EQ(text.find(access), std::string::npos);
}

TEST_F(SqliteFileTest, TheDatabaseFileIsReadableByItsOwnerOnly) {
    { ServiceProcess service({"--database", database.string()}); }
    // The mask leaves the nine permission bits, which must be exactly 0600.
    EXPECT_EQ(std::filesystem::status(database).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // One made readable by others before is closed at the next opening.
    std::filesystem::permissions(database, std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    { ServiceProcess service({"--database", database.string()}); }
    // The file was 0604 before this start, so the service has to tighten an existing file and not
    // only create new ones with narrow permissions.
    EXPECT_EQ(std::filesystem::status(database).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::none);
}

// The operator's `account` command, on the database a running service keeps its state in.
TEST_F(ServiceStoreTest, TheAccountCommandAddsListsChangesAndRemovesAccounts) {
    { ServiceProcess service({"--database", database.string()}); }
    // Puts the command word first and the database after the subcommand: {"list"} becomes account
    // list --database <address>. The subcommand must be given, as the second insertion counts on
    // two elements being there.
    auto account = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"account"});
        arguments.insert(arguments.begin() + 2, {"--database", stored.database()});
        return test::runServiceCommand(arguments);
    };
    test::addAccount(stored.database(), "Ana Lima", "Ana@Example.com", "cavalo correto bateria");
    test::addAccount(stored.database(), "Bea", "bea@example.com", "grampo de papel");
    EXPECT_THROW(test::addAccount(stored.database(), "Outra Ana", "ana@example.COM", "qualquer senha"),
                 std::runtime_error)
        << "one account per e-mail, whatever its case";

    auto listed = account({"list"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_NE(listed.output.find("ana@example.com\tAna Lima\tno\t"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("bea@example.com\tBea\tno\t"), std::string::npos) << listed.output;
    auto text = stored.text();
    EXPECT_EQ(text.find("cavalo correto bateria"), std::string::npos) << "never stored in the clear";
    // The standard Argon2 encoding carries its cost in the text: m=65536 is KiB, thus 64 MiB of
    // memory, with t=2 passes and p=1 lane. Changing the cost in the service changes this prefix.
    EXPECT_NE(text.find("$argon2id$v=19$m=65536,t=2,p=1$"), std::string::npos)
        << "Argon2id, interactive limits";

    auto factor = account({"second-factor", "ana@example.com"});
    EXPECT_EQ(factor.status, 0);
    EXPECT_NE(factor.output.find("otpauth://totp/Halvex%20Remote:ana@example.com?secret="), std::string::npos)
        << factor.output;
    // The third field was "no" in the first listing and turns to "yes" with the second factor.
    EXPECT_NE(account({"list"}).output.find("ana@example.com\tAna Lima\tyes"), std::string::npos);

    // Shows that Bea's row and its password hash exist, so the removal that follows has something
    // to remove.
    auto hashBefore =
        stored.number("SELECT length(password_hash) FROM accounts WHERE email = 'bea@example.com'");
    EXPECT_GT(hashBefore, 0);
    EXPECT_EQ(account({"remove", "--email", "bea@example.com"}).status, 0);
    EXPECT_EQ(account({"list"}).output.find("bea@example.com"), std::string::npos);
    EXPECT_EQ(account({"remove", "--email", "bea@example.com"}).status, 1) << "an unknown account";

    // Passwords never come from the command line; wrong arguments are told apart from failures.
    EXPECT_EQ(account({"add", "--name", "C", "--email", "c@example.com", "--password", "x"}).status, 2);
    // An address of the wrong form counts as a wrong argument, status 2, like the unknown option
    // before it.
    EXPECT_EQ(
        account({"add", "--name", "C", "--email", "not-an-address", "--password-file", "/dev/null"}).status,
        2);
    // These arguments are well formed and the file can be read, but it holds no password, so the
    // command fails while running and ends with 1.
    EXPECT_EQ(
        account({"add", "--name", "C", "--email", "c@example.com", "--password-file", "/dev/null"}).status, 1)
        << "an empty password";
    EXPECT_EQ(account({"frobnicate"}).status, 2);
}

// A database of the version before accounts keeps its hosts and tokens and gains the accounts' table.
TEST_F(ServiceStoreTest, ADatabaseFromBeforeAccountsIsBroughtUpToDate) {
    { ServiceProcess service({"--database", database.string()}); }
    // Names no `last_seen`, so the row can be inserted once that column is dropped, as an older
    // service would have left it.
    auto mac =
        "INSERT INTO macs (id, account, name, fingerprint) VALUES ('6f1c2d3e-4a5b-4c6d-8e7f-901234567890', 7,"
        " 'Mesa', '" +
        std::string(64, 'a') + "')";
    // The present schema is taken back by hand to the one before accounts. PostgreSQL gets it as
    // one text of several statements, and the closing SELECT gives `number` a value to return.
    if (stored.postgres()) {
        stored.number(
            "DROP TABLE accounts; ALTER TABLE macs DROP COLUMN last_seen; ALTER TABLE access_tokens DROP "
            "COLUMN"
            " family; ALTER TABLE refresh_tokens DROP COLUMN family, DROP COLUMN rotated, DROP COLUMN "
            "last_used; " +
            mac + "; SELECT 0");
        // Set after the tables are changed; with the present number left in place, the next start
        // would see nothing to bring up to date.
        stored.setSchemaVersion(3);
    } else {
        // SQLite drops one column per statement and refuses to drop one that an index uses, so
        // each index goes before its column.
        for (const auto& statement :
             {"DROP TABLE accounts", "DROP INDEX macs_last_seen", "ALTER TABLE macs DROP COLUMN last_seen",
              "DROP INDEX access_tokens_family", "ALTER TABLE access_tokens DROP COLUMN family",
              "DROP INDEX refresh_tokens_family", "ALTER TABLE refresh_tokens DROP COLUMN family",
              "ALTER TABLE refresh_tokens DROP COLUMN rotated",
              "ALTER TABLE refresh_tokens DROP COLUMN last_used"}) {
            stored.number(statement);
        }
        stored.number(mac);
        stored.setSchemaVersion(1);
    }
    { ServiceProcess service({"--database", database.string()}); }
    // An upgraded database must end at the same version as a freshly created one.
    EXPECT_EQ(stored.schemaVersion(), stored.postgres() ? 7 : 4);
    EXPECT_EQ(stored.number("SELECT count(*) FROM macs WHERE last_seen IS NOT NULL"), 1)
        << "a computer from before counts as seen when the database is brought up to date";
    // Works only if the upgrade has created the accounts' table again, and the count then shows
    // the one row.
    test::addAccount(stored.database(), "Ana", "ana@example.com", "cavalo correto bateria");
    EXPECT_EQ(stored.number("SELECT count(*) FROM accounts"), 1);
}

}  // namespace
}  // namespace halvex
