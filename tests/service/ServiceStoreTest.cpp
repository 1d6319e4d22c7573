// halvex-service's SQLite store: a JSON state file of earlier versions imported once, schema versions
// checked at start, and unusable files refused with a message.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "ServiceProcess.h"
#include "TokenDigest.h"
#include "app/account/HalvexService.h"
#include "support/TestHttpServer.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using test::ServiceProcess;

class ServiceStoreTest : public ::testing::Test {
  protected:
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string read(const std::filesystem::path& file) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    int exitOf(const std::vector<std::string>& options) {
        std::vector<std::string> argv{HALVEX_SERVICE_PROGRAM, "--port", "0"};
        argv.insert(argv.end(), options.begin(), options.end());
        test::ChildProcess program(argv);
        return program.wait(10s).value_or(-1);
    }

    std::filesystem::path folder = [] {
        auto made = std::filesystem::temp_directory_path() / ("halvex-store-" + std::to_string(::getpid()));
        std::filesystem::create_directories(made);
        return made;
    }();
    std::filesystem::path database = folder / "service.db";
    boost::asio::io_context io;
};

// A state file of earlier versions holding "access-token" and "refresh-token" of account 7, and one host.
std::string earlierState() {
    return R"({"access":[{"digest":")" + test::tokenDigest("access-token") +
           R"(","account":7,"expires":4102444800}],"refresh":[{"digest":")" +
           test::tokenDigest("refresh-token") +
           R"(","account":7}],"macs":[{"id":"6f1c2d3e-4a5b-4c6d-8e7f-901234567890","account":7,"name":"Mesa",)"
           R"("fingerprint":")" +
           std::string(64, 'a') + R"("}]})";
}

TEST_F(ServiceStoreTest, AJsonStateFileOfEarlierVersionsIsImportedOnce) {
    auto state = earlierState();
    std::ofstream(database) << state;
    for (int start = 0; start < 2; ++start) {
        ServiceProcess service({"--database", database.string(), "--user", "7:Ana:a@x"});
        HalvexService client(io.get_executor(), service.url());
        EXPECT_EQ(test::runUntilDone(io, client.account("access-token")).id, 7) << "start " << start;
        if (start == 1) {
            auto renewed = test::runUntilDone(
                io, client.grant({{"grant_type", "refresh_token"}, {"refresh_token", "refresh-token"}}));
            EXPECT_EQ(test::runUntilDone(io, client.account(renewed.access)).id, 7);
        }
    }
    EXPECT_TRUE(read(database).starts_with(std::string("SQLite format 3\0", 16)));
    EXPECT_EQ(read(folder / "service.db.json"), state) << "the earlier file is kept beside the database";
}

TEST_F(ServiceStoreTest, UnusableFilesAndNewerSchemasAreRefusedWithAMessage) {
    std::ofstream(database) << R"({"access":[{"digest":7}]})";
    EXPECT_EQ(exitOf({"--database", database.string()}), 2);
    EXPECT_EQ(read(database), R"({"access":[{"digest":7}]})")
        << "a file that cannot be imported is left alone";

    std::filesystem::remove(database);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(exitOf({"--database", database.string()}), 2);

    std::ofstream(folder / "garbage.db") << "neither JSON nor SQLite";
    EXPECT_EQ(exitOf({"--database", (folder / "garbage.db").string()}), 2);
}

TEST_F(ServiceStoreTest, TheSchemaIsVersionedAndKeepsCodesAndTokensAsDigestsOnly) {
    std::string access;
    {
        ServiceProcess service({"--auto-approve", "--database", database.string()});
        HalvexService client(io.get_executor(), service.url());
        const std::string verifier(50, 'v');
        auto callback = test::devBrowserCallback(client.authorizationURL("s", verifier));
        auto code = callback.substr(callback.find("code=") + 5);
        access = test::runUntilDone(io, client.redeem(code.substr(0, code.find('&')), verifier)).access;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    auto number = [&](const char* sql) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        sqlite3_step(statement);
        auto value = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return value;
    };
    EXPECT_EQ(number("PRAGMA user_version"), 1);
    EXPECT_EQ(number("SELECT count(*) FROM access_tokens"), 1);
    EXPECT_EQ(number("SELECT count(*) FROM codes"), 0) << "a redeemed code is gone";
    sqlite3_close(db);
    EXPECT_EQ(read(database).find(access), std::string::npos);
}

}  // namespace
}  // namespace halvex
